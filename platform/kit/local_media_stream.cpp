#include "platform/kit/local_media_stream.h"

#include <algorithm>

namespace webrtc {

talk_base::scoped_refptr<AudioTrackInterface> LocalAudioTrack::Create(
    const std::string& id, AudioSourceInterface* source) {
  return new talk_base::RefCountedObject<LocalAudioTrack>(id, source);
}

talk_base::scoped_refptr<MediaStreamInterface> LocalMediaStream::Create(
    const std::string& label, talk_base::Thread* signaling_thread) {
  return new talk_base::RefCountedObject<LocalMediaStream>(label, signaling_thread);
}

bool LocalMediaStream::AddTrack(AudioTrackInterface* track) {
  bool added = false;
  m_signalingThread->Invoke([&] {
    if (track == nullptr) {
      return;
    }
    const bool present = std::any_of(m_tracks.begin(), m_tracks.end(),
                                     [track](const auto& held) { return held.get() == track; });
    if (!present) {
      m_tracks.emplace_back(track);
      added = true;
    }
  });
  return added;
}

AudioTrackVector LocalMediaStream::GetAudioTracks() {
  AudioTrackVector tracks;
  m_signalingThread->Invoke([&] { tracks = m_tracks; });
  return tracks;
}

}  // namespace webrtc
