#include "tests/e2e/verdict_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/hint_texts.h"

namespace e2e {
namespace {

// A text as the log's text mode writes it: each "\n" becomes "\r\n".
std::string TextMode(const std::string& narrow) {
  std::string out;
  for (char c : narrow) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

const std::string kResultLine = "----------Test result:------------" + kLineEnd;
const std::string kHeader =
    "Type    Local IP              External IP            Network Interface Name" + kLineEnd;
const std::string kTimeLine = "Total time elapsed: ";

std::string TerminatingLine(int code) {
  char line[64];
  std::snprintf(line, sizeof line, "Terminating (RC = 0x%x, %d(d))", static_cast<unsigned>(code),
                code);
  return line + kLineEnd;
}

}  // namespace

const std::string kNoAnswerHint = TextMode(kestrel::testing::kNoAnswerHintText);
const std::string kCredentialsHint = TextMode(kestrel::testing::kCredentialsHintText);
const std::string kTopologyHint = TextMode(kestrel::testing::kTopologyHintText);
const std::string kNoCandidatesLine =
    "No ICE candidates received/no local IP address found, test failed (check LAN "
    "connection/cable)";

std::vector<ResultRow> ResultRows(const std::string& log) {
  std::vector<ResultRow> rows;
  const size_t result = log.rfind(kResultLine);
  if (result == std::string::npos) {
    return rows;
  }
  size_t at = log.find(kHeader, result);
  if (at == std::string::npos) {
    return rows;
  }
  at += kHeader.size();
  while (at < log.size() && log.compare(at, kTimeLine.size(), kTimeLine) != 0) {
    const size_t end = log.find(kLineEnd, at);
    if (end == std::string::npos) {
      break;
    }
    ResultRow row;
    row.raw = log.substr(at, end - at);
    std::istringstream words(row.raw);
    words >> row.type >> row.local;
    std::string external;
    words >> external;
    if (external != "--------") {
      row.external = external;
    }
    words >> row.network;
    rows.push_back(row);
    at = end + kLineEnd.size();
  }
  return rows;
}

std::optional<int> ElapsedSeconds(const std::string& log) {
  const size_t at = log.rfind(kLineEnd + kTimeLine);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const std::string value = log.substr(at + kLineEnd.size() + kTimeLine.size(), 4);
  if (value.rfind("< 1s", 0) == 0) {
    return 0;
  }
  return std::atoi(value.c_str());
}

std::string ExpectedVerdictTail(const std::string& verdict, const std::vector<std::string>& hints,
                                int code) {
  std::string tail = "******* " + verdict + " *******" + kLineEnd;
  for (const std::string& hint : hints) {
    tail += hint;
  }
  return tail + kLineEnd + TerminatingLine(code);
}

std::string ExpectedNoCandidatesTail() {
  return kNoCandidatesLine + kLineEnd + kLineEnd + TerminatingLine(10);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Readable(std::string log) {
  log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
  return log;
}

}  // namespace e2e
