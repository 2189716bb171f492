#include "probe/evaluation.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win32/text_conversion.h"
#include "probe/log_value.h"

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

void AppendLines(const std::vector<std::string>& lines, std::vector<std::string>& log) {
  log.insert(log.end(), lines.begin(), lines.end());
}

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

// Whether a relayed candidate is judged by its relayed (external) address rather than its related
// one. A relay allocated over IPv6 (its related address, where the server saw the client, is IPv6)
// has the host's own address as related address, since IPv6 has no NAT: its relayed address tells
// where the server is. Any other relay is judged by its related address.
bool JudgedByRelayedAddress(const CandidateRecord& relay) {
  unsigned char unused[16];
  return ParseBracketedIpv6(relay.m_localAddress, unused);
}

// The network that SameNetwork finds an address of the host in: "192.168.1.0/24" (the text
// before the last ".", then ".0/24"), "2001:db8:1:2::/64".
std::string NetworkOf(const std::string& hostAddress) {
  unsigned char bytes[16];
  if (ParseBracketedIpv6(hostAddress, bytes)) {
    std::memset(bytes + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return std::string(text) + "/64";
  }
  return hostAddress.substr(0, hostAddress.rfind('.')) + ".0/24";
}

// The line on a relay that shows its TURN server on one of the host's networks: where the server
// saw this host (or, for a relay judged by its relayed address, where it relays), and which of the
// host's networks that lies in.
std::string TopologyLine(const CandidateRecord& relay, const CandidateRecord& host,
                         const kit::ice::ServerOutcome* allocation,
                         const std::vector<std::string>& serverUris) {
  const std::string server =
      allocation != nullptr ? ServerName(*allocation, serverUris) : "A TURN server";
  const std::string where = JudgedByRelayedAddress(relay)
                                ? " gave the relayed address " + relay.m_externalAddress
                                : " saw this host at " + relay.m_localAddress;
  return server + where + ", in the host's own network " + NetworkOf(host.m_localAddress) + " (" +
         LogValue(host.m_networkName) + ")\n\r";
}

// Whether one of the relayed candidates `relays` shows its TURN server on one of the host's own
// networks (the "local" records of `records`); for each server that does, one line in `log` says
// where. A relay whose Allocate success did not say where the server saw the client is not
// judged: its related address is the socket's own and would always match; a line in `log` says
// so.
bool TopologyFault(const std::vector<CandidateRecord>& records,
                   const std::vector<const CandidateRecord*>& relays,
                   const ServerOutcomes& outcomes, const std::vector<std::string>& serverUris,
                   std::vector<std::string>& log) {
  std::vector<const CandidateRecord*> hosts;
  for (const CandidateRecord& record : records) {
    if (record.m_type == "local") {
      hosts.push_back(&record);
    }
  }
  bool fault = false;
  std::vector<size_t> toldServers;  // server_index, SIZE_MAX for a relay without its outcome
  for (const CandidateRecord* relay : relays) {
    const CandidateRecord& record = *relay;
    const kit::ice::ServerOutcome* allocation =
        AllocationOf(outcomes, record.m_candidate.address().ipaddr());
    if (allocation != nullptr && !allocation->mapped_address) {
      log.push_back(ServerName(*allocation, serverUris) + " gave the relayed address " +
                    record.m_externalAddress +
                    " without XOR-MAPPED-ADDRESS: its topology is not judged from the local "
                    "address\n\r");
      continue;
    }
    const std::string& judged =
        JudgedByRelayedAddress(record) ? record.m_externalAddress : record.m_localAddress;
    for (const CandidateRecord* host : hosts) {
      if (!SameNetwork(host->m_localAddress, judged)) {
        continue;
      }
      fault = true;
      // One line per server: its first relay on a network of the host's.
      const size_t server = allocation != nullptr ? allocation->server_index : SIZE_MAX;
      if (std::find(toldServers.begin(), toldServers.end(), server) == toldServers.end()) {
        toldServers.push_back(server);
        log.push_back(TopologyLine(record, *host, allocation, serverUris));
      }
      break;
    }
  }
  return fault;
}

// The records of `records` whose type text is exactly `type`.
std::vector<const CandidateRecord*> RecordsOfType(const std::vector<CandidateRecord>& records,
                                                  const std::string& type) {
  std::vector<const CandidateRecord*> of;
  for (const CandidateRecord& record : records) {
    if (record.m_type == type) {
      of.push_back(&record);
    }
  }
  return of;
}

// The address that a later component's success gave: the relay of an Allocate; the mapped address
// of a Binding, from its "stun" candidate (empty when that did not come).
std::string AnsweredAddress(const kit::ice::ServerOutcome& success,
                            const std::vector<CandidateRecord>& laterRecords) {
  if (success.kind == kit::ice::ServerKind::kTurn) {
    return success.relayed.ToString();
  }
  for (const CandidateRecord* reflexive : RecordsOfType(laterRecords, "stun")) {
    if (reflexive->m_candidate.component() == success.component &&
        reflexive->m_candidate.related_address().ipaddr() == success.local) {
      return reflexive->m_externalAddress;
    }
  }
  return "";
}

// One line on each server whose half rests on a later component's success (its first one).
std::vector<std::string> RestsOnLines(const ServerOutcomes& later, const ServerOutcomes& outcomes,
                                      const std::vector<CandidateRecord>& laterRecords,
                                      const std::vector<std::string>& serverUris) {
  std::vector<std::string> lines;
  std::vector<size_t> told;
  for (const kit::ice::ServerOutcome& success : later) {
    if (std::find(told.begin(), told.end(), success.server_index) != told.end()) {
      continue;
    }
    told.push_back(success.server_index);
    lines.push_back(
        RestsOnLine(outcomes, success, AnsweredAddress(success, laterRecords), serverUris));
  }
  return lines;
}

struct Verdict {
  std::string text;
  int code = 0;
};

// STUN: passed (1) with a server-reflexive candidate (of the first component, or a usable mapped
// address on another); otherwise failed (2) when the STUN server answered, failed with no answer
// (3) when nothing valid came from it.
void JudgeStun(bool seen, const ServerOutcomes& stunOutcomes, Verdict& verdict) {
  verdict.text = seen ? "STUN test passed" : "STUN test failed";
  verdict.code = seen ? 1 : 2;
  if (!seen && !AnyAnswer(stunOutcomes)) {
    verdict.text += " (no answer)";
    verdict.code = 3;
  }
}

// TURN: passed (0x10) or misplaced (0x20) with a relayed candidate (of the first component, or a
// granted allocation on another); otherwise failed, pointing at the credentials (0x40) when the
// TURN server answered and refused (or the user name was too long to send), with no answer (0x30)
// when nothing came from it. The STUN part in the low four bits stays.
void JudgeTurn(bool seen, bool topologyFault, const ServerOutcomes& turnOutcomes,
               Verdict& verdict) {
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
  } else if (AnyAnswer(turnOutcomes) || UserNameTooLong(turnOutcomes)) {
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
  row += LogValue(record.m_networkName);
  row += "\n\r";
  return row;
}

bool SameNetwork(const std::string& hostAddress, const std::string& address) {
  size_t hostDot = hostAddress.rfind('.');
  size_t dot = address.rfind('.');
  if (hostDot != std::string::npos && dot != std::string::npos) {
    return hostAddress.compare(0, hostDot, address, 0, dot) == 0 && hostDot == dot;
  }
  if (hostDot != std::string::npos || dot != std::string::npos) {
    return false;
  }
  // Two IPv6 addresses: one network when their /64 prefixes (RFC 4291 section 2.5.4) agree.
  unsigned char host[16];
  unsigned char other[16];
  return ParseBracketedIpv6(hostAddress, host) && ParseBracketedIpv6(address, other) &&
         std::memcmp(host, other, 8) == 0;
}

bool HasServerOfKind(const std::vector<std::string>& serverUris, const std::string& scheme) {
  for (const std::string& uri : serverUris) {
    if (uri.find(scheme) == 0) {
      return true;
    }
  }
  return false;
}

EvaluationReport EvaluateRun(const std::vector<CandidateRecord>& records,
                             const ServerOutcomes& outcomes, std::int64_t startTime,
                             std::int64_t endTime, const std::vector<std::string>& serverUris,
                             const std::vector<CandidateRecord>& laterRecords) {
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
  if (endTime != 0 && startTime != 0) {
    const std::int64_t elapsed = endTime - startTime;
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
    using kit::ice::ServerKind;
    // A half without a candidate of the first component rests on the successes of the other
    // components: a server that gave one a usable address is reachable (and, for TURN, took the
    // credentials), whatever the first component's request met.
    if (HasServerOfKind(serverUris, SchemeOf(ServerKind::kStun))) {
      const ServerOutcomes later =
          reflexiveSeen ? ServerOutcomes{}
                        : LaterComponentSuccesses(outcomes, serverUris.size(), ServerKind::kStun);
      const bool passed = reflexiveSeen || !later.empty();
      JudgeStun(passed, OutcomesOfKind(outcomes, serverUris.size(), ServerKind::kStun), verdict);
      AppendLines(passed ? RestsOnLines(later, outcomes, laterRecords, serverUris)
                         : FailedServerLines(outcomes, serverUris, ServerKind::kStun),
                  report.logLines);
    }
    if (HasServerOfKind(serverUris, SchemeOf(ServerKind::kTurn))) {
      std::vector<const CandidateRecord*> relays = RecordsOfType(records, "relay");
      const ServerOutcomes later =
          relaySeen ? ServerOutcomes{}
                    : LaterComponentSuccesses(outcomes, serverUris.size(), ServerKind::kTurn);
      for (const CandidateRecord* relay : RecordsOfType(laterRecords, "relay")) {
        if (AllocationOf(later, relay->m_candidate.address().ipaddr()) != nullptr) {
          relays.push_back(relay);
        }
      }
      const bool passed = relaySeen || !later.empty();
      AppendLines(passed ? RestsOnLines(later, outcomes, laterRecords, serverUris)
                         : FailedServerLines(outcomes, serverUris, ServerKind::kTurn),
                  report.logLines);
      const bool fault =
          passed && TopologyFault(records, relays, outcomes, serverUris, report.logLines);
      JudgeTurn(passed, fault, OutcomesOfKind(outcomes, serverUris.size(), ServerKind::kTurn),
                verdict);
    }
    report.logLines.push_back("******* " + verdict.text + " *******\n\r");
    AddHints(verdict.text, report.logLines);
  }
  report.logLines.push_back("\n\r");
  report.verdict = Utf8ToUtf16(verdict.text);
  report.resultCode = verdict.code;
  return report;
}
