// The peer connection, its observer and the factory that makes both and the local media.
//
// Thread affinity: the factory and the connections may be called from any thread; their work is
// carried out on the kit's signaling thread, and a caller on another thread waits for it (while
// serving its own inbox). Every observer callback comes on the signaling thread.
#pragma once

#include <string>
#include <vector>

#include "platform/kit/device_manager.h"
#include "platform/kit/ice/gatherer.h"
#include "platform/kit/ice_candidate.h"
#include "platform/kit/media_constraints.h"
#include "platform/kit/media_stream.h"
#include "platform/kit/ref_count.h"
#include "platform/kit/session_description.h"
#include "platform/kit/thread.h"

namespace cricket {
class ChannelManager;
}

namespace webrtc {

class PeerConnectionInterface : public talk_base::RefCountInterface {
 public:
  // One STUN or TURN server: "stun:host[:port]" or "turn:host[:port][?transport=udp|tcp]"; host
  // is a name, an IPv4 address or an IPv6 address in brackets; the port defaults to 3478. The
  // user name and password are used for TURN.
  struct IceServer {
    std::string uri;
    std::string username;
    std::string password;
  };
  using IceServers = std::vector<IceServer>;

  enum IceGatheringState {
    kIceGatheringNew = 0,
    kIceGatheringGathering = 1,
    kIceGatheringComplete = 2,
  };

  // Adds a local stream to be offered; false when the connection is closed, stream is null or a
  // stream with its label was added before.
  virtual bool AddStream(MediaStreamInterface* stream,
                         const MediaConstraintsInterface* constraints) = 0;
  // Returns at once; later, on the signaling thread, the observer receives the offer or a text
  // that says why none was made. constraints may be null. The offer always asks to receive audio.
  virtual void CreateOffer(CreateSessionDescriptionObserver* observer,
                           const MediaConstraintsInterface* constraints) = 0;
  // Takes desc over (the connection deletes it in every case); the outcome comes later, on the
  // signaling thread. Setting the offer starts the gathering of ICE candidates.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer,
                                   SessionDescriptionInterface* desc) = 0;
  virtual IceGatheringState ice_gathering_state() = 0;
  // Ends the session; returns when done. Afterwards the observers get no call at all, except that
  // closing while gathering is under way reports kIceGatheringComplete once, during the close.
  // Idempotent.
  virtual void Close() = 0;

 protected:
  ~PeerConnectionInterface() override = default;
};

// Receives the events of a peer connection, on the signaling thread. The connection keeps a plain
// pointer to it until the connection is released.
class PeerConnectionObserver {
 public:
  virtual void OnError() = 0;
  virtual void OnAddStream(MediaStreamInterface* stream) = 0;
  virtual void OnRemoveStream(MediaStreamInterface* stream) = 0;
  virtual void OnRenegotiationNeeded() = 0;
  // 1 when gathering starts, 2 when every candidate has been reported.
  virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
  // One new local candidate; the object lives for the duration of the call.
  virtual void OnICECandidate(const IceCandidateInterface* candidate) = 0;
  // What one ICE server did for one local socket (or for none: a name that did not resolve, no
  // local address of its family). server_index is the server's index in the connection's list.
  // Every outcome of a run comes before gathering is reported complete.
  virtual void OnIceServerOutcome(const kit::ice::ServerOutcome& /*outcome*/) {}

 protected:
  virtual ~PeerConnectionObserver() = default;
};

// DTLS identities are not supported: the parameter is always null.
class DTLSIdentityServiceInterface {
 protected:
  virtual ~DTLSIdentityServiceInterface() = default;
};

class PeerConnectionFactoryInterface : public talk_base::RefCountInterface {
 public:
  // The factory's options, handed to every local audio source it makes. None can be set yet.
  struct Options {};

  // Null when a server URI cannot be read or dtls_identity_service is not null. The connection
  // calls observer on the signaling thread until it is released.
  virtual talk_base::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::IceServers& servers,
      const MediaConstraintsInterface* constraints,
      DTLSIdentityServiceInterface* dtls_identity_service, PeerConnectionObserver* observer) = 0;
  virtual talk_base::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) = 0;
  // The track holds its own reference to source.
  virtual talk_base::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label, AudioSourceInterface* source) = 0;

  // A new local audio source with options from constraints (may be null), after the channel
  // manager has selected the recording and playout devices by name (empty name: the default).
  // Runs on the signaling thread while the caller waits; empty when that thread is stopping.
  // Defined in kitext/create_audio_source_with_devices.cpp.
  talk_base::scoped_refptr<AudioSourceInterface> CreateAudioSourceWithDevices(
      cricket::Device input, cricket::Device output, const MediaConstraintsInterface* constraints);
  // The same on the signaling thread only. Defined there too.
  talk_base::scoped_refptr<AudioSourceInterface> CreateAudioSourceWithDevicesOnSignalingThread(
      cricket::Device input, cricket::Device output, const MediaConstraintsInterface* constraints);

  virtual talk_base::Thread* signaling_thread() = 0;
  virtual talk_base::Thread* worker_thread() = 0;
  virtual const Options& options() const = 0;
  // Lives as long as the factory; use it on the signaling thread.
  virtual cricket::ChannelManager* channel_manager() = 0;

 protected:
  ~PeerConnectionFactoryInterface() override = default;
};

// Starts the kit's signaling and worker threads and initialises the factory on the signaling
// thread; returns when that is done. Null on failure.
talk_base::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory();

}  // namespace webrtc
