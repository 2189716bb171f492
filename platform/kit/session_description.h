// Session descriptions (SDP) and the observers that receive them.
//
// Thread affinity: the kit calls both observers on its signaling thread.
#pragma once

#include <string>

#include "platform/kit/ref_count.h"

namespace webrtc {

// One SDP session description. Whoever receives it from the kit owns it.
class SessionDescriptionInterface {
 public:
  static constexpr char kOffer[] = "offer";

  virtual ~SessionDescriptionInterface() = default;
  // "offer".
  virtual std::string type() const = 0;
  // The SDP text (RFC 4566, lines ended by CRLF); false when there is none.
  virtual bool ToString(std::string* out) const = 0;
};

// Receives the result of CreateOffer: exactly one of the two calls.
class CreateSessionDescriptionObserver : public talk_base::RefCountInterface {
 public:
  // desc belongs to the receiver from this call on.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(const std::string& error) = 0;

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

// Receives the result of SetLocalDescription: exactly one of the two calls.
class SetSessionDescriptionObserver : public talk_base::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(const std::string& error) = 0;

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

}  // namespace webrtc
