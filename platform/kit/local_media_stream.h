// The local media stream and its audio tracks as the factory makes them.
//
// Thread affinity: a stream's track list is read and changed on the signaling thread only; a
// call from another thread waits for it there. A track never changes after creation.
#pragma once

#include <string>

#include "platform/kit/media_stream.h"
#include "platform/kit/thread.h"

namespace webrtc {

class LocalAudioTrack : public AudioTrackInterface {
 public:
  static talk_base::scoped_refptr<AudioTrackInterface> Create(const std::string& id,
                                                              AudioSourceInterface* source);

  std::string kind() const override { return "audio"; }
  std::string id() const override { return m_id; }
  AudioSourceInterface* GetSource() const override { return m_source.get(); }

 protected:
  LocalAudioTrack(const std::string& id, AudioSourceInterface* source)
      : m_id(id), m_source(source) {}
  ~LocalAudioTrack() override = default;

 private:
  const std::string m_id;
  const talk_base::scoped_refptr<AudioSourceInterface> m_source;
};

class LocalMediaStream : public MediaStreamInterface {
 public:
  static talk_base::scoped_refptr<MediaStreamInterface> Create(const std::string& label,
                                                               talk_base::Thread* signaling_thread);

  std::string label() const override { return m_label; }
  bool AddTrack(AudioTrackInterface* track) override;
  AudioTrackVector GetAudioTracks() override;

 protected:
  LocalMediaStream(const std::string& label, talk_base::Thread* signaling_thread)
      : m_label(label), m_signalingThread(signaling_thread) {}
  ~LocalMediaStream() override = default;

 private:
  const std::string m_label;
  talk_base::Thread* const m_signalingThread;
  AudioTrackVector m_tracks;  // signaling thread
};

}  // namespace webrtc
