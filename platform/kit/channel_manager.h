// The channel manager: owns the media engine's audio settings, that is, the audio options and the
// recording and playout devices that all of the factory's audio uses.
//
// Thread affinity: called on the signaling thread; the engine applies a setting on the worker
// thread while the signaling thread waits.
#pragma once

#include <memory>
#include <string>

#include "platform/kit/audio_options.h"
#include "platform/kit/device_manager.h"
#include "platform/kit/thread.h"

namespace cricket {

class ChannelManager {
 public:
  explicit ChannelManager(talk_base::Thread* worker_thread);
  ~ChannelManager();

  // Makes the device manager; false when the audio devices cannot be listed.
  bool Init();

  // Copies the current device names and options into the places given (each may be null).
  bool GetAudioOptions(std::string* input_name, std::string* output_name,
                       AudioOptions* options) const;
  // Selects the recording device by input_name and the playout device by output_name (an empty
  // name: the system's default; any other: the first listed device of exactly that name) and
  // applies options. The input name is looked up first; a name that matches no device fails the
  // setting and nothing changes.
  bool SetAudioOptions(const std::string& input_name, const std::string& output_name,
                       const AudioOptions& options);

 private:
  bool FindDevice(bool input, const std::string& name, Device* out) const;

  talk_base::Thread* const m_workerThread;
  std::unique_ptr<DeviceManagerInterface> m_deviceManager;
  std::string m_inputName;
  std::string m_outputName;
  AudioOptions m_options;
  // What the engine records from and plays out on; written on the worker thread.
  Device m_recordingDevice;
  Device m_playoutDevice;
};

}  // namespace cricket
