// The audio device manager: lists the ALSA PCM devices for recording and playout.
//
// Thread affinity: one thread at a time; the object is used where it was made.
#pragma once

#include <string>
#include <vector>

namespace cricket {

// A device record: the device's name (what the channel manager selects by) and its identifier.
struct Device {
  Device() = default;
  Device(const std::string& name, const std::string& id) : name(name), id(id) {}

  std::string name;
  std::string id;
};

class DeviceManagerInterface {
 public:
  virtual ~DeviceManagerInterface() = default;
  // True when the system's audio devices can be listed.
  virtual bool Init() = 0;
  // Fill *devices (replacing its content); an empty list is a success. False when the listing
  // failed or Init has not succeeded.
  virtual bool GetAudioInputDevices(std::vector<Device>* devices) = 0;
  virtual bool GetAudioOutputDevices(std::vector<Device>* devices) = 0;
};

class DeviceManagerFactory {
 public:
  // A new device manager, owned by the caller.
  static DeviceManagerInterface* Create();
};

}  // namespace cricket
