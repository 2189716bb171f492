#include "platform/kit/channel_manager.h"

#include <vector>

namespace cricket {

ChannelManager::ChannelManager(talk_base::Thread* worker_thread) : m_workerThread(worker_thread) {}

ChannelManager::~ChannelManager() = default;

bool ChannelManager::Init() {
  std::unique_ptr<DeviceManagerInterface> manager(DeviceManagerFactory::Create());
  if (!manager->Init()) {
    return false;
  }
  m_deviceManager = std::move(manager);
  return true;
}

bool ChannelManager::GetAudioOptions(std::string* input_name, std::string* output_name,
                                     AudioOptions* options) const {
  if (input_name != nullptr) {
    *input_name = m_inputName;
  }
  if (output_name != nullptr) {
    *output_name = m_outputName;
  }
  if (options != nullptr) {
    *options = m_options;
  }
  return true;
}

bool ChannelManager::FindDevice(bool input, const std::string& name, Device* out) const {
  if (name.empty()) {
    *out = Device();  // the system's default device
    return true;
  }
  std::vector<Device> devices;
  if (!m_deviceManager) {
    return false;
  }
  const bool listed = input ? m_deviceManager->GetAudioInputDevices(&devices)
                            : m_deviceManager->GetAudioOutputDevices(&devices);
  if (!listed) {
    return false;
  }
  for (const Device& device : devices) {
    if (device.name == name) {
      *out = device;
      return true;
    }
  }
  return false;
}

bool ChannelManager::SetAudioOptions(const std::string& input_name, const std::string& output_name,
                                     const AudioOptions& options) {
  Device recording;
  Device playout;
  if (!FindDevice(true, input_name, &recording) || !FindDevice(false, output_name, &playout)) {
    return false;
  }
  // The engine takes the devices on the worker thread, where all media work happens.
  const bool applied = m_workerThread->Invoke([&] {
    m_recordingDevice = recording;
    m_playoutDevice = playout;
  });
  if (!applied) {
    return false;
  }
  m_inputName = input_name;
  m_outputName = output_name;
  m_options = options;
  return true;
}

}  // namespace cricket
