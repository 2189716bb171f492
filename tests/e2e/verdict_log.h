// Reading the evaluation part of a kestrel log file: the result table, the elapsed-time line, and
// the exact texts that close a run (verdict line, hint paragraphs, terminating line). The log
// writes every "\n" as "\r\n", so a line written with "\n\r" ends in the bytes 0D 0A 0D.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_network.h"

namespace e2e {

inline const std::string kLineEnd = "\r\n\r";

// The three hint paragraphs as they stand in the log file.
extern const std::string kNoAnswerHint;
extern const std::string kCredentialsHint;
extern const std::string kTopologyHint;
extern const std::string kNoCandidatesLine;  // without its line end

// One row of the result table, split at its spaces; `external` is empty for a "local" row.
struct ResultRow {
  std::string type;
  std::string local;
  std::string external;
  std::string network;
  std::string raw;  // the row as logged, line end excluded
};

// The rows between the table header and the elapsed-time line of the last evaluation.
std::vector<ResultRow> ResultRows(const std::string& log);
// Seconds of the "Total time elapsed" line (0 for "< 1s"); nullopt when there is none.
std::optional<int> ElapsedSeconds(const std::string& log);

// What the log holds from the verdict line to its end, for a run that ended with autoexit:
// the verdict line, the hint paragraphs in order, the empty line and the terminating line.
std::string ExpectedVerdictTail(const std::string& verdict, const std::vector<std::string>& hints,
                                int code);
// The same for a run without any candidate.
std::string ExpectedNoCandidatesTail();

using kestrel::testing::CountOf;
bool EndsWith(const std::string& text, const std::string& end);
// The log with its carriage returns removed, for readable failure messages.
std::string Readable(std::string log);

}  // namespace e2e
