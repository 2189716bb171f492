// The tool's observers of the kit: the peer connection's events, the created offer and the
// outcome of setting it as local description. The kit calls all of them on its signaling
// thread; those that need the dialog find it through the application's main-window pointer and
// do nothing once the dialog's window is gone.
//
// The Bk prefix (for Brennik, the maker) marks the tool's own implementations of the kit's
// observer interfaces, whose names they repeat.
#pragma once

#include <string>

#include "platform/kit/ice_candidate.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/session_description.h"

class BkPeerConnectionObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnError() override {}
  void OnAddStream(webrtc::MediaStreamInterface*) override {}
  void OnRemoveStream(webrtc::MediaStreamInterface*) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnICECandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnIceServerOutcome(const kit::ice::ServerOutcome& outcome) override;
};

class BkCreateSessionDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(const std::string& error) override;

 protected:
  ~BkCreateSessionDescriptionObserver() override = default;
};

class BkSetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override {}
  void OnFailure(const std::string& error) override;

 protected:
  ~BkSetSessionDescriptionObserver() override = default;
};
