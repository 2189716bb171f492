// The local media stream of a test run: one audio track on the default devices, with the audio
// processing switched off. UI thread only; each kit call waits for the kit's threads.

#include <memory>
#include <sstream>

#include "dialog/kestrel_dlg.h"
#include "dialog/uint_to_string.h"
#include "platform/afx/ui_thread.h"
#include "platform/kit/device_manager.h"
#include "platform/kit/random.h"
#include "probe/log_file.h"
#include "res/resource.h"

// Imbuing the classic locale writes the number as plain digits whatever the global locale is, so
// 1234567 stays "1234567" with no grouping separators.
std::string UIntToString(const std::uint32_t& value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// Returns true where it stops early (no device manager, no input or output devices, AddStream
// refused) and false when the stream was added or its label is already in m_streams.
bool CKestrelDlg::AddLocalStream() {
  AFX_ASSERT_UI_THREAD();
  std::unique_ptr<cricket::DeviceManagerInterface> devices(cricket::DeviceManagerFactory::Create());
  if (!devices || !devices->Init()) {
    return true;
  }
  std::string randomPart;
  // The audio and stream labels share one random part, nine characters long; if that cannot be
  // made, the decimal form of a random non-zero id takes its place.
  if (!talk_base::CreateRandomString(9, &randomPart)) {
    randomPart = UIntToString(talk_base::CreateRandomNonZeroId());
  }
  m_audioLabel = "audio__" + randomPart;
  m_streamLabel = "stream_" + randomPart;

  std::vector<cricket::Device> inputs;
  if (!devices->GetAudioInputDevices(&inputs)) {
    SetStatusText(u"No audio input devices");
    LogPrintf("No audio input devices");
    return true;
  }
  std::vector<cricket::Device> outputs;
  if (!devices->GetAudioOutputDevices(&outputs)) {
    SetStatusText(u"No speaker devices");
    LogPrintf("No speaker devices");
    return true;
  }
  // A label already registered means a stream of that name exists, so none is created and the call
  // counts as done.
  if (m_streams.count(m_streamLabel) != 0) {
    return false;
  }
  m_localStream = m_factory->CreateLocalMediaStream(m_streamLabel);

  webrtc::FakeConstraints constraints;
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEchoCancellation, "false");
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kAutoGainControl, "false");
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kNoiseSuppression, "false");
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kHighpassFilter, "false");
  // Empty names select the system's default recording and playout devices.
  cricket::Device input("", "");
  cricket::Device output("", "");
  talk_base::scoped_refptr<webrtc::AudioSourceInterface> source =
      m_factory->CreateAudioSourceWithDevices(input, output, &constraints);
  talk_base::scoped_refptr<webrtc::AudioTrackInterface> track =
      m_factory->CreateAudioTrack(m_audioLabel, source.get());
  source = nullptr;
  m_localStream->AddTrack(track.get());
  m_audioTrack = track;

  // On failure m_localStream and m_audioTrack stay set; the next StartTest or ReleaseKitObjects
  // clears them.
  if (!m_peerConnection->AddStream(m_localStream.get(), nullptr)) {
    SetStatusText(u"Adding local stream failed, test stopped.");
    LogPrintf("Adding local stream failed\n\r");
    return true;
  }
  // Registering under the stream's own label lets the duplicate check above find it on a later
  // call.
  m_streams[m_localStream->label()] = m_localStream;
  return false;
}
