// The evaluation of a test run, as a pure computation: the candidate records, the run's times
// and its ICE server URIs in; the result list rows, the log text, the verdict and the result code
// out. The dialog applies the report to its controls and the log (EvaluateResults).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test/candidate_record.h"

struct EvaluationReport {
  std::vector<std::string> listRows;  // UTF-8; each row keeps its trailing "\n\r"
  std::vector<std::string> logLines;  // printed in order, each as it stands
  std::u16string verdict;             // the status text
  int resultCode = 0;
};

EvaluationReport EvaluateRun(const std::vector<CandidateRecord>& records, std::int64_t startTime,
                             std::int64_t endTime, const std::vector<std::string>& serverUris);

// One row of the result table for a record.
std::string FormatResultRow(const CandidateRecord& record);

// Whether a relayed candidate's related address lies in the network of one of the host's own
// addresses: the same text before the last "." (the same /24 for IPv4), or for two IPv6
// addresses the same /64 prefix.
bool SameNetwork(const std::string& hostAddress, const std::string& relatedAddress);

// Whether some URI begins with scheme ("stun:" or "turn:").
bool HasServerOfKind(const std::vector<std::string>& serverUris, const std::string& scheme);
