// What the run's STUN and TURN servers did, as the kit reported it per server and local socket,
// read for the verdict: whether a server answered at all, and one log line in an administrator's
// words for a server whose test failed.
//
// Thread affinity: none (pure functions); the evaluation calls them on the kit's signaling thread.
#pragma once

#include <string>
#include <vector>

#include "platform/kit/ice/gatherer.h"

using ServerOutcomes = std::vector<kit::ice::ServerOutcome>;

// The outcomes of the servers whose URI (serverUris[outcome.server_index]) begins with scheme.
ServerOutcomes OutcomesOfKind(const ServerOutcomes& outcomes,
                              const std::vector<std::string>& serverUris,
                              const std::string& scheme);

// Whether something valid came from a server: an answer of any kind (a success, an error
// response, an answer that cannot be used). Timeouts, failed lookups, failed TCP connections and
// a missing local address of the server's family are no answer.
bool AnyAnswer(const ServerOutcomes& outcomes);

// Whether the TURN server was not asked because the user name does not fit a STUN message: the
// credentials, not the server, are at fault.
bool UserNameTooLong(const ServerOutcomes& outcomes);

// For each server whose URI begins with scheme, one line ending in "\n\r" that says what it did,
// for example "TURN server turn:203.0.113.10:3478 answered 401 Unauthorized to the authenticated
// Allocate". label is "STUN" or "TURN".
std::vector<std::string> FailedServerLines(const ServerOutcomes& outcomes,
                                           const std::vector<std::string>& serverUris,
                                           const std::string& scheme, const std::string& label);

// The Allocate success that made the relayed candidate with this address text, when it carried
// no XOR-MAPPED-ADDRESS (so the candidate's related address is the host's own); null otherwise.
const kit::ice::ServerOutcome* RelayWithoutMappedAddress(const ServerOutcomes& outcomes,
                                                         const std::string& relayedAddress);
