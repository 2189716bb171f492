// The kit's local audio source: carries audio options taken from a constraint set. It captures
// nothing: the tool never sends media.
//
// Thread affinity: made on the signaling thread; its options never change afterwards.
#pragma once

#include "platform/kit/media_constraints.h"
#include "platform/kit/media_stream.h"
#include "platform/kit/peer_connection.h"

namespace webrtc {

class LocalAudioSource : public AudioSourceInterface {
 public:
  // constraints may be null (the default options). The mandatory entries are read first, then the
  // optional ones for keys not set yet; values other than "true" and "false" are ignored.
  static talk_base::scoped_refptr<LocalAudioSource> Create(
      const PeerConnectionFactoryInterface::Options& options,
      const MediaConstraintsInterface* constraints);

  const cricket::AudioOptions& options() const override { return m_options; }

 protected:
  LocalAudioSource() = default;
  ~LocalAudioSource() override = default;

 private:
  cricket::AudioOptions m_options;
};

}  // namespace webrtc
