// The evaluation of a test run, as a pure computation: the candidate records, what each server
// did (the kit's outcomes), the run's times and its ICE server URIs in; the result list rows, the
// log text, the verdict and the result code out. The dialog applies the report to its controls
// and the log (EvaluateResults).
//
// The first component decides each half: its server-reflexive candidates the STUN half, its
// relayed candidates the TURN half. A half that has none of them rests on the other components: a
// server that gave one of them a usable mapped address passes the STUN half; one that granted it
// an allocation with a usable relayed address passes the TURN half (or fails it on topology, by
// the rule for the first component's relays); a line before the verdict says what the first
// component's request met and which address the verdict rests on.
//
// A failed half of the verdict takes its reason from its own server's outcomes, never from the
// time the run took: STUN 3 "(no answer)" when nothing valid came from the STUN server, else 2;
// TURN 0x40 "(check TURN credentials)" when the TURN server answered and refused, else 0x30
// "(no answer)". The result code is the STUN part in the low four bits plus the TURN part.
//
// Before the verdict line the log holds one line on each failed server, and for a topology fault
// one line on each misplaced TURN server: where it saw this host and in which of the host's own
// networks (interface named) that lies.
//
// Thread affinity: any thread (no shared state); the dialog calls it on the kit's signaling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe/candidate_record.h"
#include "probe/server_outcomes.h"

struct EvaluationReport {
  std::vector<std::string> listRows;  // UTF-8; each row keeps its trailing "\n\r"
  std::vector<std::string> logLines;  // printed in order, each as it stands
  std::u16string verdict;             // the status text
  int resultCode = 0;
};

// records: the first component's candidates, shown in the table. outcomes: every outcome the kit
// reported in the run; their server_index counts in serverUris. laterRecords: the candidates of
// the other components, read only for a half that has no candidate of the first component.
EvaluationReport EvaluateRun(const std::vector<CandidateRecord>& records,
                             const ServerOutcomes& outcomes, std::int64_t startTime,
                             std::int64_t endTime, const std::vector<std::string>& serverUris,
                             const std::vector<CandidateRecord>& laterRecords = {});

// One row of the result table for a record.
std::string FormatResultRow(const CandidateRecord& record);

// Whether an address lies in the network of one of the host's own addresses: the same text before
// the last "." (the same /24 for IPv4), or for two IPv6 addresses the same /64 prefix. The
// topology test asks it of a relayed candidate's related address, or for a relay allocated over
// IPv6 (no NAT: the related address is always the host's own) of its relayed address.
bool SameNetwork(const std::string& hostAddress, const std::string& address);

// Whether some URI begins with scheme ("stun:" or "turn:").
bool HasServerOfKind(const std::vector<std::string>& serverUris, const std::string& scheme);
