#include "test/evaluation.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/win32/text_conversion.h"

namespace {

constexpr char kNoCandidates[] =
    "No ICE candidates received/no local IP address found, test failed (check LAN "
    "connection/cable)";
constexpr char kHeader[] =
    "Type    Local IP              External IP            Network Interface Name";
constexpr char kNoAnswerHint[] =
    "The result \"no answer\" may have multiple reasons, for example:\n\r"
    "  - wrong STUN or TURN address\n\r"
    "  - possible port restrictions at the internet firewalls / router\n\r"
    "  - the specified STUN or TURN server may be invalid, out of order or not existent\n\r";
constexpr char kCredentialsHint[] =
    "The result \"check TURN credentials\" may have multiple reasons, for example:\n\r"
    "  - the password specified is wrong, missing or not necessary\n\r"
    "  - the username specified is wrong, missing or not necessary\n\r"
    "  - the TURN server is incompatible or the address specified is no TURN server\n\r";
constexpr char kTopologyHint[] =
    "The result \"check STUN/TURN server topology\" is probably caused by a misplaced STUN/TURN "
    "server:\n"
    "  - the STUN/TURN server should be located at the public internet\n";

void PadTo(std::string& row, size_t column) {
  while (row.size() < column) {
    row += ' ';
  }
}

// The host of "[v6]:port" as 16 bytes, or false for any other text.
bool ParseBracketedIpv6(const std::string& text, unsigned char out[16]) {
  if (text.empty() || text[0] != '[') {
    return false;
  }
  size_t close = text.find(']');
  if (close == std::string::npos) {
    return false;
  }
  std::string host = text.substr(1, close - 1);
  return inet_pton(AF_INET6, host.c_str(), out) == 1;
}

bool TopologyFault(const std::vector<CandidateRecord>& records) {
  std::vector<std::string> hostAddresses;
  for (const CandidateRecord& record : records) {
    if (record.m_type == "local") {
      hostAddresses.push_back(record.m_localAddress);
    }
  }
  for (const CandidateRecord& record : records) {
    if (record.m_type != "relay") {
      continue;
    }
    for (const std::string& host : hostAddresses) {
      if (SameNetwork(host, record.m_localAddress)) {
        return true;
      }
    }
  }
  return false;
}

struct Verdict {
  std::string text;
  int code = 0;
};

void JudgeStun(bool seen, std::int64_t elapsed, Verdict& verdict) {
  verdict.text = seen ? "STUN test passed" : "STUN test failed";
  verdict.code = seen ? 1 : 2;
  if (!seen && elapsed >= 2) {
    verdict.text += " (no answer)";
    verdict.code = 3;
  }
}

void JudgeTurn(bool seen, bool topologyFault, std::int64_t elapsed, Verdict& verdict) {
  if (!verdict.text.empty()) {
    verdict.text += ", ";
  }
  if (seen && topologyFault) {
    verdict.text += "TURN server found but test failed (check STUN/TURN server topology)";
    verdict.code |= 0x20;
    return;
  }
  verdict.text += seen ? "TURN test passed" : "TURN test failed";
  if (seen) {
    verdict.code |= 0x10;
  } else if (elapsed < 2) {
    verdict.text += " (check TURN credentials)";
    verdict.code = (verdict.code & 0x0F) | 0x40;
  } else {
    verdict.text += " (no answer)";
    verdict.code = (verdict.code & 0x0F) | 0x30;
  }
}

void AddHints(const std::string& verdict, std::vector<std::string>& log) {
  const std::pair<const char*, const char*> hints[] = {
      {"(no answer)", kNoAnswerHint},
      {"(check TURN credentials)", kCredentialsHint},
      {"check STUN/TURN server topology", kTopologyHint}};
  for (const auto& [marker, paragraph] : hints) {
    if (verdict.find(marker) != std::string::npos) {
      log.push_back(paragraph);
    }
  }
}

}  // namespace

std::string FormatResultRow(const CandidateRecord& record) {
  std::string row = record.m_type == "relay" ? "turn" : record.m_type;
  PadTo(row, 6);
  row += record.m_localAddress;
  PadTo(row, 29);
  row += record.m_externalAddress.empty() ? "    --------" : record.m_externalAddress;
  PadTo(row, 53);
  row += record.m_networkName;
  row += "\n\r";
  return row;
}

bool SameNetwork(const std::string& hostAddress, const std::string& relatedAddress) {
  size_t hostDot = hostAddress.rfind('.');
  size_t relatedDot = relatedAddress.rfind('.');
  if (hostDot != std::string::npos && relatedDot != std::string::npos) {
    return hostAddress.compare(0, hostDot, relatedAddress, 0, relatedDot) == 0 &&
           hostDot == relatedDot;
  }
  if (hostDot != std::string::npos || relatedDot != std::string::npos) {
    return false;
  }
  // Two IPv6 addresses: one network when their /64 prefixes (RFC 4291 section 2.5.4) agree.
  unsigned char host[16];
  unsigned char related[16];
  return ParseBracketedIpv6(hostAddress, host) && ParseBracketedIpv6(relatedAddress, related) &&
         std::memcmp(host, related, 8) == 0;
}

bool HasServerOfKind(const std::vector<std::string>& serverUris, const std::string& scheme) {
  for (const std::string& uri : serverUris) {
    if (uri.find(scheme) == 0) {
      return true;
    }
  }
  return false;
}

EvaluationReport EvaluateRun(const std::vector<CandidateRecord>& records, std::int64_t startTime,
                             std::int64_t endTime, const std::vector<std::string>& serverUris) {
  EvaluationReport report;
  report.logLines.push_back("\n\r----------Test result:------------\n\r");
  if (!records.empty()) {
    report.listRows.push_back(kHeader);
    report.listRows.push_back(std::string(90, '-'));
    report.logLines.push_back(std::string(kHeader) + "\n\r");
  }
  bool relaySeen = false;
  bool reflexiveSeen = false;
  for (const CandidateRecord& record : records) {
    relaySeen = relaySeen || record.m_type == "relay";
    reflexiveSeen = reflexiveSeen || record.m_type == "stun";
    std::string row = FormatResultRow(record);
    report.listRows.push_back(row);
    report.logLines.push_back(row);
  }
  std::int64_t elapsed = 0;
  if (endTime != 0 && startTime != 0) {
    elapsed = endTime - startTime;
    report.logLines.push_back(elapsed == 0
                                  ? std::string("Total time elapsed: < 1s\n\r")
                                  : "Total time elapsed: " + std::to_string(elapsed) + "s\n\r");
  }
  Verdict verdict;
  if (records.empty()) {
    report.logLines.push_back(std::string(kNoCandidates) + "\n\r");
    verdict.text = kNoCandidates;
    verdict.code = 10;
  } else {
    if (HasServerOfKind(serverUris, "stun:")) {
      JudgeStun(reflexiveSeen, elapsed, verdict);
    }
    if (HasServerOfKind(serverUris, "turn:")) {
      JudgeTurn(relaySeen, relaySeen && TopologyFault(records), elapsed, verdict);
    }
    report.logLines.push_back("******* " + verdict.text + " *******\n\r");
    AddHints(verdict.text, report.logLines);
  }
  report.logLines.push_back("\n\r");
  report.verdict = Utf8ToUtf16(verdict.text);
  report.resultCode = verdict.code;
  return report;
}
