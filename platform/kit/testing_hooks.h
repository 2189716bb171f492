// Failure injection for tests: makes chosen kit operations fail as they would on a broken system.
// Production code never sets these.
//
// Thread affinity: any thread (atomic flags).
#pragma once

#include "platform/kit/ice/transaction.h"

namespace kit::testing {

enum class Failure {
  kFactoryCreation,         // CreatePeerConnectionFactory returns null
  kInitializeSsl,           // InitializeSSL returns false
  kInitializeSslThread,     // InitializeSSLThread returns false
  kPeerConnectionCreation,  // CreatePeerConnection returns null
  kCreateOffer,             // CreateOffer reports OnFailure
  kDeviceManagerInit,       // DeviceManagerInterface::Init returns false
  kAudioInputDevices,       // GetAudioInputDevices returns false
  kAudioOutputDevices,      // GetAudioOutputDevices returns false
  kRandomString,            // CreateRandomString returns false
  kAddStream,               // PeerConnectionInterface::AddStream returns false
  kSocketCreation,          // the gatherer's socket(2) fails with EMFILE (out of descriptors)
  kObjectAllocation,        // new (std::nothrow) RefCountedObject<...> yields null
  kCount,
};

void SetFailure(Failure failure, bool fail);
bool ShouldFail(Failure failure);
void ClearFailures();

// The gatherer settings of the peer connections made from now on (the defaults unless a test set
// others, e.g. loopback gathering or shorter timeouts; with kSocketCreation set, a socket(2) that
// fails).
kit::ice::Settings GathererSettings();
void SetGathererSettings(const kit::ice::Settings& settings);
void ResetGathererSettings();

// Sets a failure for the life of the object.
class ScopedFailure {
 public:
  explicit ScopedFailure(Failure failure) : m_failure(failure) { SetFailure(failure, true); }
  ~ScopedFailure() { SetFailure(m_failure, false); }
  ScopedFailure(const ScopedFailure&) = delete;
  ScopedFailure& operator=(const ScopedFailure&) = delete;

 private:
  Failure m_failure;
};

}  // namespace kit::testing
