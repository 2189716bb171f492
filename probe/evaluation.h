// The evaluation of a test run, as a pure computation: the candidate records, what each server
// did (the kit's outcomes), the run's times and its ICE server URIs in; the result list rows, the
// log text, the verdict and the result code out. The dialog applies the report to its controls
// and the log (EvaluateResults).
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

// outcomes: every outcome the kit reported in the run; their server_index counts in serverUris.
EvaluationReport EvaluateRun(const std::vector<CandidateRecord>& records,
                             const ServerOutcomes& outcomes, std::int64_t startTime,
                             std::int64_t endTime, const std::vector<std::string>& serverUris);

// One row of the result table for a record.
std::string FormatResultRow(const CandidateRecord& record);

// Whether an address lies in the network of one of the host's own addresses: the same text before
// the last "." (the same /24 for IPv4), or for two IPv6 addresses the same /64 prefix. The
// topology test asks it of a relayed candidate's related address, or for a relay allocated over
// IPv6 (no NAT: the related address is always the host's own) of its relayed address.
bool SameNetwork(const std::string& hostAddress, const std::string& address);

// Whether some URI begins with scheme ("stun:" or "turn:").
bool HasServerOfKind(const std::vector<std::string>& serverUris, const std::string& scheme);
