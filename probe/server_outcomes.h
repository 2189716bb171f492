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

// The outcomes of the given kind whose server is in the list (server_index below serverCount).
ServerOutcomes OutcomesOfKind(const ServerOutcomes& outcomes, size_t serverCount,
                              kit::ice::ServerKind kind);

// Whether something valid came from a server: an answer of any kind (a success, an error
// response, an answer that cannot be used). Timeouts, failed lookups, failed TCP connections and
// a missing local address of the server's family are no answer.
bool AnyAnswer(const ServerOutcomes& outcomes);

// Whether the TURN server was not asked because the user name does not fit a STUN message: the
// credentials, not the server, are at fault.
bool UserNameTooLong(const ServerOutcomes& outcomes);

// For each server of the kind in the list (its URI begins with "stun:" or "turn:"), one line
// ending in "\n\r" that says what it did, for example "TURN server turn:203.0.113.10:3478
// answered 401 Unauthorized to the authenticated Allocate".
std::vector<std::string> FailedServerLines(const ServerOutcomes& outcomes,
                                           const std::vector<std::string>& serverUris,
                                           kit::ice::ServerKind kind);

// The successes of a server of the list that came for a component other than the first: a
// Binding's usable mapped address, or an Allocate granted with a usable relayed address.
ServerOutcomes LaterComponentSuccesses(const ServerOutcomes& outcomes, size_t serverCount,
                                       kit::ice::ServerKind kind);

// The line on a server whose half of the verdict rests on another component's answer: what the
// first component's request to it did, and the address (`address`: the relay, or the mapped
// address) of component `granted.component` that the verdict rests on, for example "TURN server
// turn:203.0.113.10:3478: the first component's allocation did not finish in time; the verdict
// rests on relay 203.0.113.10:49152 of component 2".
std::string RestsOnLine(const ServerOutcomes& outcomes, const kit::ice::ServerOutcome& granted,
                        const std::string& address, const std::vector<std::string>& serverUris);

// The Allocate success that made the relayed candidate at this address; null when none did.
const kit::ice::ServerOutcome* AllocationOf(const ServerOutcomes& outcomes,
                                            const kit::ice::SocketAddress& relayed);

// "<label> server <uri>" for the server of an outcome: its URI in the list, else the server as
// the kit named it.
std::string ServerName(const kit::ice::ServerOutcome& outcome,
                       const std::vector<std::string>& serverUris);

// The URI scheme of a kind of server: "stun:" or "turn:".
const char* SchemeOf(kit::ice::ServerKind kind);
