// The device manager over ALSA: the PCM devices that snd_device_name_hint lists, split by their
// IOID hint into recording (Input) and playout (Output) devices; a device without the hint does
// both.
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit/device_manager.h"
#include "platform/kit/testing_hooks.h"

namespace cricket {
namespace {

// ALSA's configuration is process-wide; its lookups are serialised.
std::mutex g_alsaMutex;

std::string TakeHint(const void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (value == nullptr) {
    return {};
  }
  std::string text(value);
  std::free(value);
  return text;
}

// The PCM devices for one direction ("Input" or "Output"); false when ALSA cannot list them.
bool ListPcmDevices(const std::string& direction, std::vector<Device>* devices) {
  std::lock_guard lock(g_alsaMutex);
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0) {
    return false;
  }
  std::vector<Device> found;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    const std::string name = TakeHint(*hint, "NAME");
    const std::string ioid = TakeHint(*hint, "IOID");
    if (!name.empty() && (ioid.empty() || ioid == direction)) {
      found.emplace_back(name, name);
    }
  }
  snd_device_name_free_hint(hints);
  devices->swap(found);
  return true;
}

class AlsaDeviceManager : public DeviceManagerInterface {
 public:
  bool Init() override {
    if (kit::testing::ShouldFail(kit::testing::Failure::kDeviceManagerInit)) {
      return false;
    }
    std::vector<Device> probe;
    m_ready = ListPcmDevices("Output", &probe);
    return m_ready;
  }

  bool GetAudioInputDevices(std::vector<Device>* devices) override {
    return m_ready && !kit::testing::ShouldFail(kit::testing::Failure::kAudioInputDevices) &&
           ListPcmDevices("Input", devices);
  }

  bool GetAudioOutputDevices(std::vector<Device>* devices) override {
    return m_ready && !kit::testing::ShouldFail(kit::testing::Failure::kAudioOutputDevices) &&
           ListPcmDevices("Output", devices);
  }

 private:
  bool m_ready = false;
};

}  // namespace

DeviceManagerInterface* DeviceManagerFactory::Create() {
  return new AlsaDeviceManager;
}

}  // namespace cricket
