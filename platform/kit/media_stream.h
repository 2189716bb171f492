// Local media: the stream, its audio tracks and their audio source.
//
// Thread affinity: the factory makes these objects; the stream's operations are carried out on
// the kit's signaling thread (a caller on another thread waits for them).
#pragma once

#include <string>
#include <vector>

#include "platform/kit/audio_options.h"
#include "platform/kit/ref_count.h"

namespace webrtc {

// The source of a local audio track. No audio is captured: the tool sends no media.
class AudioSourceInterface : public talk_base::RefCountInterface {
 public:
  // The audio options taken from the constraints at creation.
  virtual const cricket::AudioOptions& options() const = 0;
};

class AudioTrackInterface : public talk_base::RefCountInterface {
 public:
  virtual std::string kind() const = 0;  // "audio"
  virtual std::string id() const = 0;    // the label given at creation
  virtual AudioSourceInterface* GetSource() const = 0;
};

using AudioTrackVector = std::vector<talk_base::scoped_refptr<AudioTrackInterface>>;

class MediaStreamInterface : public talk_base::RefCountInterface {
 public:
  // The label given at creation.
  virtual std::string label() const = 0;
  // False when track is null or already in the stream.
  virtual bool AddTrack(AudioTrackInterface* track) = 0;
  virtual AudioTrackVector GetAudioTracks() = 0;
};

}  // namespace webrtc
