/*
 * Turns the outcomes the kit reported for each ICE server into the log lines of the evaluation. An
 * outcome belongs to the server at its server_index in serverUris. TellingOutcome picks, for one
 * server and optionally one component, the outcome with the lowest Weight. Describe and
 * FirstComponentDid turn that outcome into the tail of a line that NameOf or ServerName begins.
 * FailedServerLines gives one line for each server of a kind, and RestsOnLine gives the line
 * naming the later component's address that a half rests on. Every URI and described text passes
 * through LogValue before it joins a line.
 */
#include "probe/server_outcomes.h"

#include <algorithm>
#include <chrono>

#include "probe/log_value.h"

namespace {

using kit::ice::ServerOutcome;
using Result = ServerOutcome::Result;

// rfind from position 0 can only match at the start, so this is a prefix test; an empty start
// always matches.
bool BeginsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// The outcome that tells most about a server: an answer before silence, a refusal first.
int Weight(Result result) {
  // Lower is more telling. kUserNameTooLong shares 0 with kAuthFailed, and a success outranks
  // every kind of silence, so a server that answered once is never described by a timeout.
  switch (result) {
    case Result::kUserNameTooLong:
      return 0;
    case Result::kAuthFailed:
      return 0;
    case Result::kErrorResponse:
      return 1;
    case Result::kBadResponse:
      return 2;
    case Result::kSuccess:
      return 3;
    case Result::kConnectFailed:
      return 4;
    case Result::kTimeout:
      return 5;
    case Result::kNoLocalAddress:
      return 6;
    case Result::kResolveFailed:
      return 7;
  }
  // A value outside the listed results ranks after all of them.
  return 8;
}

// "3.5", "4" (seconds, to a tenth).
std::string SecondsText(std::chrono::milliseconds waited) {
  // Adding 50 rounds to the nearest tenth: 3449 ms gives 34 tenths, "3.4"; 3950 ms gives 40
  // tenths, "4", with no ".0".
  const long long tenths = (waited.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text;
}

std::string RequestName(const ServerOutcome& o) {
  if (o.kind == kit::ice::ServerKind::kStun) {
    return "Binding request";
  }
  // Any kind other than kStun is taken as TURN, whose request is an Allocate.
  return o.authenticated ? "authenticated Allocate" : "Allocate";
}

std::string ErrorText(const ServerOutcome& o) {
  std::string text = std::to_string(o.error_code);
  if (!o.reason.empty()) {
    text += " " + o.reason;
  }
  return text;
}

// What the server did, after "<label> server <uri>".
std::string Describe(const ServerOutcome* o) {
  if (o == nullptr) {
    return ": nothing came from it";
  }
  switch (o->result) {
    case Result::kAuthFailed:
    case Result::kErrorResponse:
      return " answered " + ErrorText(*o) + " to the " + RequestName(*o);
    case Result::kBadResponse:
      return " answered the " + RequestName(*o) + " with an answer that cannot be used (" +
             o->reason + ")";
    case Result::kSuccess:
      // A success on any component passes its half; a server whose half failed has one only
      // when its candidate never reached the evaluation.
      return " answered, but no candidate came from it";
    case Result::kConnectFailed:
      return ": nothing came (" + o->reason + ")";
    case Result::kTimeout:
      return ": nothing came within " + SecondsText(o->waited) + " s" +
             (o->authenticated ? " to the authenticated Allocate" : "") +
             (o->no_tcp_connection ? " (no TCP connection)" : "");
    case Result::kNoLocalAddress:
      return ": this host has no local address of the server's address family";
    case Result::kResolveFailed:
      return ": the name did not resolve (" + o->reason + ")";
    case Result::kUserNameTooLong:
      return " was not asked: " + o->reason + " (RFC 5389 section 15.3)";
  }
  return "";
}

// What the first component's request did, for a server that gave another component its candidate.
std::string FirstComponentDid(const ServerOutcome* o) {
  if (o == nullptr) {
    return "did not finish in time";
  }
  switch (o->result) {
    case Result::kAuthFailed:
    case Result::kErrorResponse:
      return "was refused (" + ErrorText(*o) + ")";
    case Result::kBadResponse:
      return "got an answer that cannot be used (" + o->reason + ")";
    case Result::kConnectFailed:
      return "failed (" + o->reason + ")";
    case Result::kSuccess:
      return "gave no candidate";
    case Result::kTimeout:
    case Result::kNoLocalAddress:
    case Result::kResolveFailed:
    case Result::kUserNameTooLong:
      break;
  }
  // Timeouts, and results where the request was never answered, end here with the text a missing
  // outcome gets.
  return "did not finish in time";
}

// The outcome of the server at `index` that tells most about it; null when none. `component`:
// only that component's outcomes, or any when 0.
const ServerOutcome* TellingOutcome(const ServerOutcomes& outcomes, size_t index,
                                    int component = 0) {
  const ServerOutcome* telling = nullptr;
  for (const ServerOutcome& o : outcomes) {
    // The strict < keeps the earliest of equally weighted outcomes, so between kAuthFailed and
    // kUserNameTooLong the one reported first wins.
    if (o.server_index == index && (component == 0 || o.component == component) &&
        (telling == nullptr || Weight(o.result) < Weight(telling->result))) {
      telling = &o;
    }
  }
  return telling;
}

// "<label> server <uri>".
std::string NameOf(kit::ice::ServerKind kind, const std::string& uri) {
  return std::string(kind == kit::ice::ServerKind::kStun ? "STUN" : "TURN") + " server " +
         LogValue(uri);
}

}  // namespace

const char* SchemeOf(kit::ice::ServerKind kind) {
  return kind == kit::ice::ServerKind::kStun ? "stun:" : "turn:";
}

std::string ServerName(const ServerOutcome& outcome, const std::vector<std::string>& serverUris) {
  // An index past the URI list falls back to the server text the outcome carries itself.
  return NameOf(outcome.kind, outcome.server_index < serverUris.size()
                                  ? serverUris[outcome.server_index]
                                  : outcome.server);
}

ServerOutcomes OutcomesOfKind(const ServerOutcomes& outcomes, size_t serverCount,
                              kit::ice::ServerKind kind) {
  ServerOutcomes ofKind;
  for (const ServerOutcome& o : outcomes) {
    // Outcomes of the other kind, or with an index at or past serverCount, are left out.
    if (o.kind == kind && o.server_index < serverCount) {
      ofKind.push_back(o);
    }
  }
  return ofKind;
}

bool AnyAnswer(const ServerOutcomes& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const ServerOutcome& o) {
    // Weights up to kSuccess mean the server sent something back; kUserNameTooLong is excluded
    // although it weighs 0, since its request was never sent.
    return o.result != Result::kUserNameTooLong && Weight(o.result) <= Weight(Result::kSuccess);
  });
}

bool UserNameTooLong(const ServerOutcomes& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const ServerOutcome& o) { return o.result == Result::kUserNameTooLong; });
}

std::vector<std::string> FailedServerLines(const ServerOutcomes& outcomes,
                                           const std::vector<std::string>& serverUris,
                                           kit::ice::ServerKind kind) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < serverUris.size(); ++i) {
    // i is the server's position in serverUris, the same count as server_index; URIs of the other
    // scheme are skipped but still advance it.
    if (!BeginsWith(serverUris[i], SchemeOf(kind))) {
      continue;
    }
    lines.push_back(NameOf(kind, serverUris[i]) + LogValue(Describe(TellingOutcome(outcomes, i))) +
                    "\n\r");
  }
  return lines;
}

ServerOutcomes LaterComponentSuccesses(const ServerOutcomes& outcomes, size_t serverCount,
                                       kit::ice::ServerKind kind) {
  ServerOutcomes later;
  for (const ServerOutcome& o : OutcomesOfKind(outcomes, serverCount, kind)) {
    // Component 1 is the first component, so only successes of the later components are kept.
    if (o.result == Result::kSuccess && o.component > 1) {
      later.push_back(o);
    }
  }
  return later;
}

std::string RestsOnLine(const ServerOutcomes& outcomes, const ServerOutcome& granted,
                        const std::string& address, const std::vector<std::string>& serverUris) {
  const bool turn = granted.kind == kit::ice::ServerKind::kTurn;
  // Only the first component's outcomes of the granting server are weighed; none gives "did not
  // finish in time". The address is escaped with the rest by LogValue below.
  const std::string said = std::string(": the first component's ") +
                           (turn ? "allocation " : "Binding request ") +
                           FirstComponentDid(TellingOutcome(outcomes, granted.server_index, 1)) +
                           "; the verdict rests on " + (turn ? "relay " : "mapped address ") +
                           address + " of component " + std::to_string(granted.component);
  return ServerName(granted, serverUris) + LogValue(said) + "\n\r";
}

const ServerOutcome* AllocationOf(const ServerOutcomes& outcomes,
                                  const kit::ice::SocketAddress& relayed) {
  // The first matching TURN success wins; null when no allocation has that relayed address.
  for (const ServerOutcome& o : outcomes) {
    if (o.kind == kit::ice::ServerKind::kTurn && o.result == Result::kSuccess &&
        o.relayed == relayed) {
      return &o;
    }
  }
  return nullptr;
}
