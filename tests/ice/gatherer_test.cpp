// The gatherer against tiny scripted responders on 127.0.0.1 (no coturn): schedule, hostile and
// broken answers, the TURN credential dance, TCP stalls, name lookups, Close.
#include "platform/kit/ice/gatherer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/kit/ice/log_sink.h"
#include "platform/kit/ice/stun_crypto.h"
#include "tests/ice/gatherer_test_util.h"

namespace kestrel::testing {
namespace {

using kit::ice::Gatherer;
using kit::ice::ParseStunMessage;
using kit::ice::ServerConfig;
using kit::ice::ServerKind;
using kit::ice::StunClass;
using kit::ice::StunMessage;
namespace stun_attr = kit::ice::stun_attr;
namespace stun_method = kit::ice::stun_method;
using R = ServerOutcome::Result;

ServerConfig Stun(uint16_t port, std::string host = "127.0.0.1") {
  return {ServerKind::kStun, std::move(host), port, false, "", ""};
}
ServerConfig Turn(uint16_t port, bool tcp = false, std::string user = "alice",
                  std::string password = "secret") {
  return {ServerKind::kTurn, "127.0.0.1", port, tcp, std::move(user), std::move(password)};
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::optional<StunMessage> Parse(const std::vector<uint8_t>& bytes) {
  auto r = ParseStunMessage(bytes);
  if (!r.ok()) {
    return std::nullopt;
  }
  return *r.message;
}

std::vector<uint8_t> BindingSuccess(const StunMessage& request, const SocketAddress& mapped) {
  StunMessage m(stun_method::kBinding, StunClass::kSuccessResponse, request.transaction_id());
  m.AddXorAddress(stun_attr::kXorMappedAddress, mapped);
  return m.Encode({.integrity_key = {}, .fingerprint = true});
}

// Starts g with servers, waits until the run reports "complete" and closes it. The wait's bound
// only proves that the run ends; how long a run takes is measured in bench/.
::testing::AssertionResult RunToComplete(Gatherer& g, Recorder& rec,
                                         const std::vector<ServerConfig>& servers,
                                         const kit::ice::GathererCallbacks& callbacks) {
  if (!g.Start(servers, callbacks)) {
    return ::testing::AssertionFailure() << "Start refused";
  }
  if (!rec.WaitComplete(milliseconds(30000))) {
    return ::testing::AssertionFailure() << "no \"complete\" within 30 s";
  }
  g.Close();
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult RunToComplete(Gatherer& g, Recorder& rec,
                                         const std::vector<ServerConfig>& servers) {
  return RunToComplete(g, rec, servers, rec.Callbacks());
}

TEST(Gatherer, HostCandidatesOnlyWithoutServers) {
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {}));
  EXPECT_EQ(rec.states(),
            (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
  const auto hosts = rec.candidates("local");
  ASSERT_GE(static_cast<int>(hosts.size()), Ipv4SocketCount(settings));
  std::set<int> components;
  for (const auto& c : hosts) {
    components.insert(c.component);
    EXPECT_FALSE(c.network_name.empty());
    EXPECT_TRUE(c.related_address.empty());
    EXPECT_EQ(c.protocol, "udp");
    EXPECT_EQ(c.priority >> 24, 126u);
    EXPECT_NE(c.address.port(), 0);
    EXPECT_NE(c.sdp.find(" typ host"), std::string::npos) << c.sdp;
    EXPECT_EQ(c.sdp.find("raddr"), std::string::npos);
    if (c.address.is_ipv6()) {
      EXPECT_NE(c.address.IpText().rfind("fe80", 0), 0u);
    }
  }
  EXPECT_EQ(components, (std::set<int>{1, 2}));
  // Callbacks come on the worker thread, never on the caller's.
  for (auto id : rec.threads()) {
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(Gatherer, NothingListeningCompletesOnTheDefaultSchedule) {
  const uint16_t port = UnusedPort();
  Recorder rec;
  Gatherer g(HostSettings());
  const auto t0 = Clock::now();
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(port), Turn(port)}));
  const double took = Seconds(rec.complete_at() - t0);
  // ICMP port unreachable does not end a transaction early: it runs to 3.5 s. (The upper bound
  // only proves that the run ends; the figures are in bench/.)
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 30.0);
  EXPECT_TRUE(rec.candidates("stun").empty());
  EXPECT_TRUE(rec.candidates("relay").empty());
  EXPECT_GT(rec.count_outcomes(R::kTimeout), 0);
}

TEST(Gatherer, SilentServerGetsEachRequestOnScheduleThenTimesOut) {
  FakeUdpServer silent(
      [](const auto&, const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  const auto t0 = Clock::now();
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(silent.port())}));
  const double took = Seconds(rec.complete_at() - t0);
  EXPECT_GE(took, 0.29);
  // Every send of the schedule (0, 40, 120 and 280 ms) for every IPv4 socket: a transaction
  // fails only after its last send, however late the worker runs. The last ones may still be on
  // their way to the responder's thread (the wait's bound only proves that they come).
  int sendsBeforeSilence = 0;  // the schedule's sends before the silence bound
  for (const auto offset : kit::ice::SendOffsets(settings)) {
    sendsBeforeSilence += offset < settings.transaction_timeout ? 1 : 0;
  }
  const int expected = sendsBeforeSilence * Ipv4SocketCount(settings);
  for (int i = 0; i < 1000 && silent.received() < expected; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(silent.received(), expected);
  EXPECT_EQ(rec.count_outcomes(R::kTimeout), Ipv4SocketCount(settings));
  for (const auto& o : rec.outcomes()) {
    EXPECT_EQ(o.waited, settings.transaction_timeout);
  }
}

TEST(Gatherer, StunAnswerGivesServerReflexiveEvenWhenEqualToItsBase) {
  FakeUdpServer server([](const std::vector<uint8_t>& in, const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    if (auto m = Parse(in)) {
      out.push_back(BindingSuccess(*m, from));  // mapped == base
    }
    return out;
  });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port())}));
  const auto srflx = rec.candidates("stun");
  ASSERT_EQ(static_cast<int>(srflx.size()), Ipv4SocketCount(settings));
  for (const auto& c : srflx) {
    EXPECT_EQ(c.address, c.related_address);  // equal to its base, reported all the same
    EXPECT_EQ(c.priority >> 24, 100u);
    EXPECT_EQ(c.server, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_NE(c.sdp.find(" typ srflx raddr " + c.related_address.IpText() + " rport " +
                         std::to_string(c.related_address.port())),
              std::string::npos)
        << c.sdp;
  }
}

TEST(Gatherer, GarbageAndWrongIdsAreIgnoredUntilTheTimeout) {
  std::atomic<int> round{0};
  FakeUdpServer server([&round](const std::vector<uint8_t>& in, const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    auto m = Parse(in);
    if (!m) {
      return out;
    }
    out.push_back({0xde, 0xad, 0xbe, 0xef});                           // garbage
    out.push_back(std::vector<uint8_t>(in.begin(), in.begin() + 19));  // truncated header
    out.push_back(std::vector<uint8_t>(3000, 0));                      // oversized
    StunMessage wrong(stun_method::kBinding, StunClass::kSuccessResponse,
                      kit::ice::NewTransactionId());  // an id nobody asked for
    wrong.AddXorAddress(stun_attr::kXorMappedAddress, from);
    out.push_back(wrong.Encode());
    auto bad_fp = BindingSuccess(*m, from);  // right id, broken FINGERPRINT
    bad_fp.back() ^= 1;
    out.push_back(bad_fp);
    ++round;
    return out;
  });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port())}));
  EXPECT_TRUE(rec.candidates("stun").empty());
  EXPECT_EQ(rec.count_outcomes(R::kTimeout), Ipv4SocketCount(settings));
  EXPECT_GE(g.stats().dropped, 4 * round.load());
}

TEST(Gatherer, UnknownComprehensionRequiredAttributeEndsTheTransaction) {
  FakeUdpServer server([](const std::vector<uint8_t>& in, const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    if (auto m = Parse(in)) {
      StunMessage r(stun_method::kBinding, StunClass::kSuccessResponse, m->transaction_id());
      r.AddXorAddress(stun_attr::kXorMappedAddress, from);
      const uint8_t v[4] = {1, 2, 3, 4};
      r.Add(0x7ABC, v);
      out.push_back(r.Encode());
    }
    return out;
  });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port())}));
  EXPECT_TRUE(rec.candidates("stun").empty());
  EXPECT_EQ(rec.count_outcomes(R::kBadResponse), Ipv4SocketCount(settings));
}

// A Binding success whose mapped address a client cannot use ends the transaction as a bad
// answer, with no candidate: from the server, but not usable.
TEST(Gatherer, UnusableMappedAddressIsABadResponse) {
  const std::pair<const char*, SocketAddress> cases[] = {
      {"another family", *SocketAddress::FromIp("2001:db8::1", 4000)},
      {"unspecified", *SocketAddress::FromIp("0.0.0.0", 4000)},
  };
  for (const auto& [name, mapped] : cases) {
    SCOPED_TRACE(name);
    FakeUdpServer server([mapped](const std::vector<uint8_t>& in, const SocketAddress&) {
      std::vector<std::vector<uint8_t>> out;
      if (auto m = Parse(in)) {
        out.push_back(BindingSuccess(*m, mapped));
      }
      return out;
    });
    const auto settings = FastSettings();
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port())}));
    EXPECT_TRUE(rec.candidates("stun").empty());
    EXPECT_EQ(rec.count_outcomes(R::kBadResponse), Ipv4SocketCount(settings));
  }
}

TEST(Gatherer, ServerWithoutALocalAddressOfItsFamilyIsReported) {
  auto settings = FastSettings();
  settings.include_loopback = false;
  if (CountUsableIpv6() != 0) {
    GTEST_SKIP() << "this host has an IPv6 address";
  }
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(3478, "[2001:db8::1]")}));
  ASSERT_EQ(rec.outcomes().size(), 1u);
  EXPECT_EQ(rec.outcomes()[0].result, R::kNoLocalAddress);
  EXPECT_TRUE(rec.outcomes()[0].local.empty());
}

// A scripted TURN server (UDP): 401 with REALM/NONCE, then checks MESSAGE-INTEGRITY.
struct FakeTurn {
  std::string realm = "fake.realm";
  std::string password = "secret";
  bool include_realm = true;
  bool stale_first = false;  // answer the first authenticated Allocate with 438
  bool all_in_use = false;   // answer every authenticated Allocate with 437 (Allocation Mismatch)
  bool mapped = true;        // the Allocate success carries XOR-MAPPED-ADDRESS
  SocketAddress relayed = *SocketAddress::FromIp("127.0.0.1", 50000);
  SocketAddress mapped_at;  // the XOR-MAPPED-ADDRESS it carries; empty: where the request came from
  // Asks for no credentials: grants the Allocate at once, and refuses (401, without a realm) any
  // request that carries credentials it never asked for.
  bool no_auth = false;
  bool stale_release = false;  // answer the first Refresh from each address with 438
  int refuse_release = 0;      // answer every Refresh with this error code (0: none), no REALM
  bool forge_release = false;  // sign the Refresh success with a wrong key
  // Never answers the authenticated Allocate, but makes the allocation all the same (its answer
  // lost on the way).
  bool silent_allocate = false;
  // From now on the user name has expired: every authenticated request gets 401, as from a server
  // that checks the expiry on each request.
  std::atomic<bool> user_expired{false};
  std::atomic<int> allocates{0};
  std::atomic<int> refreshes_zero{0};
  std::atomic<int> stale_sent{0};
  // Allocates from a client address not in `in_use` answered 437 all the same, while this is
  // above 0 (each takes one): as a fresh port that meets an allocation of an earlier run too.
  std::atomic<int> extra_mismatches{0};
  std::set<kit::ice::TransactionId> refresh_ids;  // every release transaction (not each send)
  std::mutex mu;
  std::set<std::string> stale_done;
  std::set<std::string> in_use;          // … or only those from these client addresses
  std::set<std::string> allocate_from;   // every client address an Allocate came from
  std::set<std::string> allocated_from;  // … that got a success
  std::set<std::string> released_from;   // … that sent a Refresh with LIFETIME 0

  std::set<std::string> Addresses(const std::set<std::string> FakeTurn::*which) {
    std::lock_guard<std::mutex> lock(mu);
    return this->*which;
  }

  std::vector<std::vector<uint8_t>> Handle(const std::vector<uint8_t>& in,
                                           const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    auto m = Parse(in);
    if (!m || m->message_class() != StunClass::kRequest) {
      return out;
    }
    const bool refresh = m->method() == stun_method::kRefresh;
    if (m->method() != stun_method::kAllocate && !refresh) {
      return out;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (refresh) {
        refresh_ids.insert(m->transaction_id());
      } else {
        allocate_from.insert(from.ToString());
      }
    }
    const auto user = m->GetString(stun_attr::kUsername);
    const auto key = kit::ice::LongTermKey(user.value_or(""), realm, password);
    if (no_auth) {
      if (m->has_message_integrity()) {
        StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
        r.AddErrorCode(401, "Unauthorized");
        out.push_back(r.Encode());
        return out;
      }
      out.push_back(Granted(*m, from, {}));
      return out;
    }
    if (!m->has_message_integrity()) {
      StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
      r.AddErrorCode(401, "Unauthorized");
      if (include_realm) {
        r.AddString(stun_attr::kRealm, realm);
      }
      r.AddString(stun_attr::kNonce, "nonce-1");
      out.push_back(r.Encode());
      return out;
    }
    if (!m->VerifyMessageIntegrity(key) || user_expired) {
      StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
      r.AddErrorCode(401, "Unauthorized");
      r.AddString(stun_attr::kRealm, realm);
      r.AddString(stun_attr::kNonce, "nonce-1");
      out.push_back(r.Encode());
      return out;
    }
    if (stale_first && !refresh) {
      std::lock_guard<std::mutex> lock(mu);
      if (stale_done.insert(from.ToString()).second) {
        ++stale_sent;
        StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
        r.AddErrorCode(438, "Stale Nonce");
        r.AddString(stun_attr::kRealm, realm);
        r.AddString(stun_attr::kNonce, "nonce-2");
        out.push_back(r.Encode());
        return out;
      }
    }
    if (refresh && refuse_release != 0) {
      StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
      r.AddErrorCode(refuse_release, refuse_release == 401   ? "Unauthorized"
                                     : refuse_release == 437 ? "Allocation Mismatch"
                                                             : "Forbidden");
      out.push_back(r.Encode());
      return out;
    }
    if (refresh && stale_release) {
      std::lock_guard<std::mutex> lock(mu);
      if (stale_done.insert("release " + from.ToString()).second) {
        StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
        r.AddErrorCode(438, "Stale Nonce");
        r.AddString(stun_attr::kNonce, "nonce-3");
        out.push_back(r.Encode());
        return out;
      }
    }
    if (!refresh && Mismatches(from)) {
      StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
      r.AddErrorCode(437, "Allocation Mismatch");
      out.push_back(r.Encode());
      return out;
    }
    auto granted =
        Granted(*m, from, refresh && forge_release ? kit::ice::LongTermKey("x", "y", "z") : key);
    if (!refresh && silent_allocate) {
      return out;
    }
    out.push_back(std::move(granted));
    return out;
  }

  // A success: the allocation made or released (437 for a release of none, RFC 5766 7.2).
  std::vector<uint8_t> Granted(const StunMessage& m, const SocketAddress& from,
                               const std::vector<uint8_t>& key) {
    StunMessage r(m.method(), StunClass::kSuccessResponse, m.transaction_id());
    std::lock_guard<std::mutex> lock(mu);
    if (m.method() == stun_method::kRefresh) {
      if (allocated_from.count(from.ToString()) == 0) {
        StunMessage mismatch(m.method(), StunClass::kErrorResponse, m.transaction_id());
        mismatch.AddErrorCode(437, "Allocation Mismatch");
        return mismatch.Encode();
      }
      if (m.GetUint32(stun_attr::kLifetime) == 0u) {
        ++refreshes_zero;
        released_from.insert(from.ToString());
      }
      r.AddUint32(stun_attr::kLifetime, 0);
    } else {
      ++allocates;
      allocated_from.insert(from.ToString());
      r.AddXorAddress(stun_attr::kXorRelayedAddress, relayed);
      if (mapped) {
        r.AddXorAddress(stun_attr::kXorMappedAddress, mapped_at.empty() ? from : mapped_at);
      }
      r.AddUint32(stun_attr::kLifetime, 600);
    }
    if (key.empty()) {  // granted without credentials: nothing to sign with
      return r.Encode({.integrity_key = std::nullopt, .fingerprint = true});
    }
    return r.Encode({.integrity_key = std::span<const uint8_t>(key), .fingerprint = true});
  }

  bool Mismatches(const SocketAddress& from) {
    std::lock_guard<std::mutex> lock(mu);
    if (all_in_use || in_use.count(from.ToString()) != 0) {
      return true;
    }
    if (extra_mismatches.load() > 0) {
      --extra_mismatches;
      return true;
    }
    return false;
  }

  // Callbacks that make the server see every host socket's 5-tuple as in use (as coturn does for
  // an allocation released by an earlier run that had the same port), before any Allocate leaves.
  kit::ice::GathererCallbacks HoldingHostPorts(kit::ice::GathererCallbacks callbacks) {
    callbacks.on_candidate = [this, next = callbacks.on_candidate](const Candidate& c) {
      if (c.type == "local") {
        std::lock_guard<std::mutex> lock(mu);
        in_use.insert(c.address.ToString());
      }
      next(c);
    };
    return callbacks;
  }
};

// Runs a gatherer with the fast schedule against `turn` on a UDP port of its own, to the end of
// Close; `stats` gets its counters then.
::testing::AssertionResult RunAgainst(FakeTurn& turn, Recorder& rec,
                                      kit::ice::GathererStats* stats) {
  FakeUdpServer server([&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
  Gatherer g(FastSettings());
  ::testing::AssertionResult ran = RunToComplete(g, rec, {Turn(server.port())});
  *stats = g.stats();
  return ran;
}

// Each allocation is released as soon as it is granted, while the time-limited user name is
// valid: a server that refuses it once expired (here: from the moment the run's candidates are
// in and released) still releases them all.
TEST(Gatherer, TurnLongTermCredentialsRelayThenReleaseBeforeClose) {
  FakeTurn turn;
  FakeUdpServer server([&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start({Turn(server.port())}, rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(2000)));
  const auto relays = rec.candidates("relay");
  ASSERT_EQ(static_cast<int>(relays.size()), Ipv4SocketCount(settings));
  std::set<int> components;
  for (const auto& c : relays) {
    components.insert(c.component);
    EXPECT_EQ(c.address.ToString(), "127.0.0.1:50000");
    EXPECT_EQ(c.relay_protocol, "udp");
    EXPECT_EQ(c.priority >> 24, 0u);
    // Related address: where the server saw us (here the host socket itself).
    bool matches_a_host = false;
    for (const auto& h : rec.candidates("local")) {
      matches_a_host |= h.address == c.related_address;
    }
    EXPECT_TRUE(matches_a_host) << c.sdp;
  }
  EXPECT_EQ(components, (std::set<int>{1, 2}));
  EXPECT_TRUE(rec.candidates("stun").empty());  // only a STUN server yields "stun"
  // Released without Close: the wait's bound only proves that it comes.
  for (int i = 0; i < 1000 && turn.refreshes_zero.load() < Ipv4SocketCount(settings); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  turn.user_expired = true;
  g.Close();
  rec.MarkClosed();
  const auto stats = g.stats();
  EXPECT_EQ(stats.allocations, Ipv4SocketCount(settings));
  EXPECT_EQ(stats.refreshes_sent, stats.allocations);
  EXPECT_EQ(stats.refreshes_succeeded, stats.allocations);
  EXPECT_EQ(stats.refreshes_failed, 0);
  EXPECT_EQ(turn.refreshes_zero.load(), stats.allocations);
  EXPECT_EQ(turn.Addresses(&FakeTurn::released_from), turn.Addresses(&FakeTurn::allocated_from));
}

std::mutex g_logMutex;
std::vector<std::string> g_logLines;
void KeepLogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLines.push_back(line);
}

// The release carries credentials only when a challenge gave a realm and a nonce, takes one more
// try with those of a 401 (with a REALM) or 438 and no other, counts as released only on a signed
// success, and a release that ends otherwise is told to the kit's log with what is known of it.
TEST(Gatherer, ReleaseTable) {
  struct Case {
    const char* name;
    bool no_auth = false;
    bool stale_release = false;
    int refuse = 0;
    bool forge = false;
    bool released = false;  // counted as released (refreshes_succeeded)
    bool failed = false;    // counted as failed, with a log line that says
    std::string line = "";  // ... this
    int transactions = 1;   // release transactions per allocation (a retry is a new one)
  };
  const Case cases[] = {
      {.name = "no challenge, no credentials", .no_auth = true, .released = true},
      {.name = "438 to the release", .stale_release = true, .released = true, .transactions = 2},
      {.name = "403 to the release",
       .refuse = 403,
       .failed = true,
       .line = " was refused (403 Forbidden)"},
      // 401 without a REALM: nothing to retry with.
      {.name = "401 to the release",
       .refuse = 401,
       .failed = true,
       .line = " was refused (401 Unauthorized)"},
      // RFC 5766 7.2: no such allocation on the server. Nothing is left to release, but the
      // release is not counted as done by it, nor as failed.
      {.name = "437 to the release", .refuse = 437},
      // RFC 5389 10.2.3: a success without a valid MESSAGE-INTEGRITY is as if never received.
      {.name = "release success with a wrong signature",
       .forge = true,
       .failed = true,
       .line = " was not confirmed (no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTurn turn;
    turn.no_auth = c.no_auth;
    turn.stale_release = c.stale_release;
    turn.refuse_release = c.refuse;
    turn.forge_release = c.forge;
    FakeUdpServer server(
        [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
    const auto settings = FastSettings();
    const int sockets = Ipv4SocketCount(settings);
    g_logLines.clear();
    kit::ice::SetLogSink(&KeepLogLine);
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port())}));
    kit::ice::SetLogSink(nullptr);
    const auto stats = g.stats();
    EXPECT_EQ(stats.allocations, sockets);
    EXPECT_EQ(stats.refreshes_sent, sockets);
    EXPECT_EQ(stats.refreshes_succeeded, c.released ? sockets : 0);
    EXPECT_EQ(stats.refreshes_failed, c.failed ? sockets : 0);
    // The forged success comes from a server that did release: the client cannot know it.
    EXPECT_EQ(turn.Addresses(&FakeTurn::released_from).size(),
              c.released || c.forge ? turn.Addresses(&FakeTurn::allocated_from).size() : 0u);
    {
      std::lock_guard<std::mutex> lock(turn.mu);
      EXPECT_EQ(static_cast<int>(turn.refresh_ids.size()), c.transactions * sockets);
    }
    std::lock_guard<std::mutex> lock(g_logMutex);
    EXPECT_EQ(static_cast<int>(g_logLines.size()), c.failed ? sockets : 0);
    for (const auto& line : g_logLines) {
      EXPECT_NE(line.find("the release of the allocation of 127.0.0.1:50000 from "),
                std::string::npos)
          << line;
      EXPECT_NE(line.find(c.line), std::string::npos) << line;
    }
  }
}

// An allocation the server may have made, or made, without the client seeing its success in time
// is released all the same, from the socket that asked: an authenticated Allocate that gets no
// answer (its success lost on the way) until its timeout or until the close begins, and an
// Allocate success of a server that asks for no credentials that comes once the close began.
TEST(Gatherer, AllocationsTheClientDidNotSeeInTimeAreReleased) {
  struct Case {
    const char* name;
    bool silent_allocate = false;  // the authenticated Allocate is never answered
    bool answer_once_closing = false;
    bool close_early = false;  // Close() as soon as every socket's Allocate is on its way
  };
  const Case cases[] = {
      {.name = "authenticated Allocate unanswered until its timeout", .silent_allocate = true},
      {.name = "authenticated Allocate unanswered at the close",
       .silent_allocate = true,
       .close_early = true},
      {.name = "success without a challenge after the close began",
       .answer_once_closing = true,
       .close_early = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTurn turn;
    turn.silent_allocate = c.silent_allocate;
    turn.no_auth = c.answer_once_closing;
    std::atomic<int> signedAllocates{0};
    std::mutex heldMutex;
    std::vector<std::pair<std::vector<uint8_t>, SocketAddress>> held;  // unanswered until closing
    std::set<std::string> heldFrom;
    FakeUdpServer server([&](const std::vector<uint8_t>& in, const SocketAddress& from) {
      const auto m = Parse(in);
      if (m && m->method() == stun_method::kAllocate && m->has_message_integrity()) {
        ++signedAllocates;
      }
      if (c.answer_once_closing && m && m->method() == stun_method::kAllocate) {
        std::lock_guard<std::mutex> lock(heldMutex);
        held.emplace_back(in, from);
        heldFrom.insert(from.ToString());
        return std::vector<std::vector<uint8_t>>{};
      }
      return turn.Handle(in, from);
    });
    auto settings = FastSettings();
    if (c.close_early) {  // nothing ends before the close, however slow the machine
      settings.transaction_timeout = settings.run_timeout = settings.chain_timeout =
          milliseconds(20000);
      settings.close_timeout = milliseconds(5000);
    }
    const int sockets = Ipv4SocketCount(settings);
    Recorder rec;
    auto callbacks = rec.Callbacks();
    callbacks.on_state = [&, next = callbacks.on_state](GatheringState state) {
      // "complete" before anything was answered: Close() has begun, on this very thread, and the
      // held Allocates are answered now.
      if (state == GatheringState::kComplete && c.answer_once_closing) {
        std::lock_guard<std::mutex> lock(heldMutex);
        for (const auto& [request, from] : held) {
          for (const auto& answer : turn.Handle(request, from)) {
            server.Send(answer, from);
          }
        }
      }
      next(state);
    };
    Gatherer g(settings);
    ASSERT_TRUE(g.Start({Turn(server.port())}, callbacks));
    for (int i = 0; c.close_early && i < 1000; ++i) {
      std::unique_lock<std::mutex> lock(heldMutex);
      const int asked =
          c.silent_allocate ? signedAllocates.load() : static_cast<int>(heldFrom.size());
      lock.unlock();
      if (asked >= sockets) {
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (!c.close_early) {
      ASSERT_TRUE(rec.WaitComplete(milliseconds(30000)));
    }
    g.Close();
    if (c.silent_allocate && !c.close_early) {
      EXPECT_EQ(rec.count_outcomes(R::kTimeout), sockets);
    }
    EXPECT_TRUE(rec.candidates("relay").empty());
    EXPECT_EQ(static_cast<int>(turn.Addresses(&FakeTurn::allocated_from).size()), sockets);
    EXPECT_EQ(turn.Addresses(&FakeTurn::released_from), turn.Addresses(&FakeTurn::allocated_from));
  }
}

// A UDP answer counts only from the address and port the request went to: one from another port
// or another address of the host is dropped (the request then times out).
TEST(Gatherer, UdpAnswerFromAnotherSourceIsIgnored) {
  struct Case {
    const char* name;
    std::string ip;  // empty: answers from the server's own socket
    bool same_port;
  };
  const Case cases[] = {
      {"the server's own socket", "", true},
      {"another port", "127.0.0.1", false},
      {"another address, the same port", "127.0.0.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUdpServer server([](const std::vector<uint8_t>& in, const SocketAddress& from) {
      std::vector<std::vector<uint8_t>> out;
      if (auto m = Parse(in)) {
        out.push_back(BindingSuccess(*m, from));
      }
      return out;
    });
    if (!c.ip.empty()) {
      ASSERT_TRUE(server.AnswerFrom(*SocketAddress::FromIp(c.ip, c.same_port ? server.port() : 0)));
    }
    const auto settings = FastSettings();
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port())}));
    const bool ours = c.ip.empty();
    EXPECT_EQ(static_cast<int>(rec.candidates("stun").size()),
              ours ? Ipv4SocketCount(settings) : 0);
    EXPECT_EQ(rec.count_outcomes(R::kTimeout), ours ? 0 : Ipv4SocketCount(settings));
    EXPECT_EQ(g.stats().dropped > 0, !ours);
  }
}

// SOFTWARE in every request, the Allocate as the Binding, its length a multiple of 4: an RFC 3489
// server drops a request whose attribute is not.
TEST(Gatherer, RequestsCarrySoftwarePaddedToAMultipleOf4) {
  std::mutex mu;
  std::vector<std::pair<uint16_t, std::optional<std::string>>> seen;  // method, SOFTWARE
  auto record = [&](const std::vector<uint8_t>& in, const SocketAddress&) {
    if (auto m = Parse(in)) {
      std::lock_guard<std::mutex> lock(mu);
      seen.emplace_back(m->method(), m->GetString(stun_attr::kSoftware));
    }
    return std::vector<std::vector<uint8_t>>{};
  };
  FakeUdpServer stun(record);
  FakeUdpServer turn(record);
  auto settings = FastSettings();
  settings.software = "Kestrel 1.0.0.7";
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(stun.port()), Turn(turn.port())}));
  std::lock_guard<std::mutex> lock(mu);
  std::set<uint16_t> methods;
  for (const auto& [method, software] : seen) {
    methods.insert(method);
    EXPECT_EQ(software, "Kestrel 1.0.0.7 ") << method;
  }
  EXPECT_EQ(methods, (std::set<uint16_t>{stun_method::kBinding, stun_method::kAllocate}));
}

// The outcome of an Allocate success names the relayed address and tells whether the server said
// where it saw the client: without XOR-MAPPED-ADDRESS the related address is the socket's own.
TEST(Gatherer, AllocateSuccessTellsWhetherItCarriedTheMappedAddress) {
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "with XOR-MAPPED-ADDRESS" : "without");
    FakeTurn turn;
    turn.mapped = mapped;
    FakeUdpServer server(
        [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
    const auto settings = FastSettings();
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port())}));
    ASSERT_EQ(rec.count_outcomes(R::kSuccess), Ipv4SocketCount(settings));
    for (const auto& o : rec.outcomes()) {
      EXPECT_EQ(o.relayed.ToString(), "127.0.0.1:50000");
      EXPECT_EQ(o.mapped_address, mapped);
      EXPECT_TRUE(o.authenticated);
    }
    for (const auto& c : rec.candidates("relay")) {
      EXPECT_FALSE(c.related_address.empty());
    }
  }
}

// An authenticated Allocate success whose addresses no client can use ends as a bad answer, with
// no relayed candidate; the allocation the server made is still released.
TEST(Gatherer, UnusableAllocateSuccessIsABadResponse) {
  const struct {
    const char* reason;
    SocketAddress relayed;
    SocketAddress mapped;
  } cases[] = {
      {"Allocate success with an unspecified relayed address",
       *SocketAddress::FromIp("0.0.0.0", 0),
       {}},
      {"Allocate success with a multicast relayed address",
       *SocketAddress::FromIp("224.0.0.1", 50000),
       {}},
      {"Allocate success with a relayed address of another family",
       *SocketAddress::FromIp("2001:db8::10", 50000),
       {}},
      {"Allocate success with an unspecified mapped address",
       *SocketAddress::FromIp("127.0.0.1", 50000), *SocketAddress::FromIp("0.0.0.0", 0)},
      {"Allocate success with a relayed address on port 0",
       *SocketAddress::FromIp("198.51.100.9", 0),
       {}},
      {"Allocate success with a mapped address of another family",
       *SocketAddress::FromIp("127.0.0.1", 50000), *SocketAddress::FromIp("2001:db8::7", 40000)},
  };
  const int sockets = Ipv4SocketCount(FastSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    FakeTurn turn;
    turn.relayed = c.relayed;
    turn.mapped_at = c.mapped;
    Recorder rec;
    kit::ice::GathererStats stats;
    ASSERT_TRUE(RunAgainst(turn, rec, &stats));
    EXPECT_TRUE(rec.candidates("relay").empty());
    ASSERT_EQ(rec.count_outcomes(R::kBadResponse), sockets);
    for (const auto& o : rec.outcomes()) {
      EXPECT_EQ(o.reason, c.reason);
      EXPECT_TRUE(o.authenticated);
    }
    EXPECT_EQ(stats.allocations, sockets);
    EXPECT_EQ(stats.refreshes_sent, sockets);
  }
}

TEST(Gatherer, StaleNonceRetriesOnceWithTheNewNonce) {
  FakeTurn turn;
  turn.stale_first = true;
  FakeUdpServer server([&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port())}));
  EXPECT_EQ(turn.stale_sent.load(), Ipv4SocketCount(settings));
  EXPECT_EQ(static_cast<int>(rec.candidates("relay").size()), Ipv4SocketCount(settings));
}

// RFC 5766 6.4: after a 437 the Allocate is redone from a fresh port on the same address, a new
// port each time: here the host port and (second row) the first fresh port too are in use.
TEST(Gatherer, AllocationMismatchIsRedoneFromFreshPorts) {
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(extra == 0 ? "437 on the host port" : "437 on the first fresh port as well");
    FakeTurn turn;
    turn.extra_mismatches = extra;
    FakeUdpServer server(
        [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
    const auto settings = FastSettings();
    const int sockets = Ipv4SocketCount(settings);
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(g.Start({Turn(server.port())}, turn.HoldingHostPorts(rec.Callbacks())));
    ASSERT_TRUE(rec.WaitComplete(milliseconds(30000)));
    const auto relays = rec.candidates("relay");
    ASSERT_EQ(static_cast<int>(relays.size()), sockets);
    const auto allocated = turn.Addresses(&FakeTurn::allocated_from);
    std::set<int> components;
    for (const auto& c : relays) {
      components.insert(c.component);
      // The related address is where the server saw the retry: a fresh port of a host's
      // address, on the host's interface.
      EXPECT_TRUE(allocated.count(c.related_address.ToString())) << c.sdp;
      for (const auto& h : rec.candidates("local")) {
        EXPECT_NE(h.address, c.related_address) << c.sdp;
        if (h.address.SameIp(c.related_address) && h.component == c.component) {
          EXPECT_EQ(h.network_name, c.network_name);
        }
      }
    }
    EXPECT_EQ(components, (std::set<int>{1, 2}));
    EXPECT_EQ(static_cast<int>(turn.Addresses(&FakeTurn::allocate_from).size()),
              2 * sockets + extra);
    EXPECT_EQ(rec.count_outcomes(R::kSuccess), sockets);  // a 437 itself is no outcome
    EXPECT_EQ(static_cast<int>(rec.outcomes().size()), sockets);
    g.Close();
    // Each allocation is released from the socket that made it.
    EXPECT_EQ(g.stats().refreshes_succeeded, sockets);
    EXPECT_EQ(turn.Addresses(&FakeTurn::released_from), allocated);
  }
}

// A 437 that persists across fresh ports is an error answer, after Settings::max_fresh_ports.
TEST(Gatherer, AllocationMismatchOnEveryFreshPortEndsAsAnError) {
  FakeTurn turn;
  turn.all_in_use = true;
  FakeUdpServer server([&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
  const auto settings = FastSettings();
  const int sockets = Ipv4SocketCount(settings);
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port())}));
  EXPECT_TRUE(rec.candidates("relay").empty());
  // Each socket and its stand-ins, no more.
  EXPECT_EQ(static_cast<int>(turn.Addresses(&FakeTurn::allocate_from).size()),
            (1 + settings.max_fresh_ports) * sockets);
  EXPECT_EQ(rec.count_outcomes(R::kErrorResponse), sockets);
  EXPECT_EQ(static_cast<int>(rec.outcomes().size()), sockets);
  for (const auto& o : rec.outcomes()) {
    EXPECT_EQ(o.error_code, 437);
  }
  EXPECT_EQ(g.stats().refreshes_sent, 0);
}

// The two bounds: a transaction of a server from which nothing came fails at the silence bound
// (transaction_timeout after it began); once the server has answered anything, on any socket, its
// transactions run on to the chain's bound (Start + chain_timeout). Here the server answers the
// sockets of component 2 only and never the authenticated Allocate; what each outcome says it
// waited is the timer's own arithmetic, not a measured time.
TEST(Gatherer, AnsweredServerRunsOnToTheChainBound) {
  FakeTurn turn;
  turn.silent_allocate = true;
  std::mutex mu;
  std::set<std::string> component1;
  FakeUdpServer server([&](const std::vector<uint8_t>& in, const SocketAddress& from) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (component1.count(from.ToString()) != 0) {
        return std::vector<std::vector<uint8_t>>{};
      }
    }
    return turn.Handle(in, from);
  });
  auto settings = FastSettings();
  settings.chain_timeout = milliseconds(3000);  // far beyond the 300 ms of silence
  const int sockets = Ipv4SocketCount(settings);
  Recorder rec;
  auto callbacks = rec.Callbacks();
  callbacks.on_candidate = [&, next = callbacks.on_candidate](const Candidate& c) {
    if (c.type == "local" && c.component == 1) {
      std::lock_guard<std::mutex> lock(mu);
      component1.insert(c.address.ToString());
    }
    next(c);
  };
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port())}, callbacks));
  ASSERT_EQ(rec.count_outcomes(R::kTimeout), sockets);
  for (const auto& o : rec.outcomes()) {
    SCOPED_TRACE(o.component);
    // Component 1's first Allocate began at Start; component 2's authenticated one after its
    // 401. Both end at the chain's bound, past the silence bound.
    EXPECT_EQ(o.authenticated, o.component == 2);
    EXPECT_GT(o.waited, settings.transaction_timeout);
    EXPECT_LE(o.waited, settings.chain_timeout);
  }
  // Silence alone: the bound of a server from which nothing came is unchanged.
  FakeUdpServer silent(
      [](const auto&, const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  Recorder quiet;
  Gatherer g2(settings);
  ASSERT_TRUE(RunToComplete(g2, quiet, {Turn(silent.port())}));
  ASSERT_EQ(quiet.count_outcomes(R::kTimeout), sockets);
  for (const auto& o : quiet.outcomes()) {
    EXPECT_EQ(o.waited, settings.transaction_timeout);
  }
}

// A server whose name resolves after a retry socket was opened is asked from the host sockets
// only: the stand-in socket carries its one Allocate and nothing else.
TEST(Gatherer, ServerResolvedAfterAMismatchRetryIsAskedFromHostSocketsOnly) {
  FakeTurn turn;
  FakeUdpServer turn_server(
      [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
  FakeUdpServer stun_server([](const std::vector<uint8_t>& in, const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    if (auto m = Parse(in)) {
      out.push_back(BindingSuccess(*m, from));
    }
    return out;
  });
  auto settings = FastSettings();
  // The lookup answers once the relays (made from the retry sockets) are there.
  auto retried = std::make_shared<std::atomic<bool>>(false);
  settings.resolver = [retried](const std::string&, std::string*) {
    for (int i = 0; i < 100 && !retried->load(); ++i) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    return std::vector<SocketAddress>{*SocketAddress::FromIp("127.0.0.1", 0)};
  };
  const int sockets = Ipv4SocketCount(settings);
  Recorder rec;
  auto callbacks = turn.HoldingHostPorts(rec.Callbacks());
  callbacks.on_candidate = [retried, on_candidate = callbacks.on_candidate](const Candidate& c) {
    on_candidate(c);
    if (c.type == "relay") {
      *retried = true;
    }
  };
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(
      g, rec, {Turn(turn_server.port()), Stun(stun_server.port(), "late.test")}, callbacks));
  ASSERT_TRUE(retried->load());
  EXPECT_EQ(static_cast<int>(rec.candidates("relay").size()), sockets);
  EXPECT_EQ(static_cast<int>(rec.candidates("stun").size()), sockets);
}

// A 401 ends the Allocate: on the authenticated retry when the password is wrong, and at once
// when it names no realm to compute the key with.
TEST(Gatherer, A401EndsTheAllocate) {
  struct Case {
    const char* name;
    bool include_realm;
    const char* password;
    R result;
    bool authenticated;  // the 401 answered an Allocate with MESSAGE-INTEGRITY
  };
  const Case cases[] = {
      {.name = "wrong password, on the second 401",
       .include_realm = true,
       .password = "wrong",
       .result = R::kAuthFailed,
       .authenticated = true},
      {.name = "no REALM, at once",
       .include_realm = false,
       .password = "secret",
       .result = R::kBadResponse,
       .authenticated = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTurn turn;
    turn.include_realm = c.include_realm;
    FakeUdpServer server(
        [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
    const auto settings = FastSettings();
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port(), false, "alice", c.password)}));
    EXPECT_TRUE(rec.candidates("relay").empty());
    EXPECT_EQ(rec.count_outcomes(c.result), Ipv4SocketCount(settings));
    if (!c.authenticated) {
      continue;
    }
    for (const auto& o : rec.outcomes()) {
      EXPECT_EQ(o.error_code, 401);
      EXPECT_TRUE(o.authenticated);
    }
  }
}

// RFC 5389 section 15.3: a USERNAME holds fewer than 513 bytes. One more, and the server is not
// asked at all: the run says so instead of sending a message the server would misread.
TEST(Gatherer, UserNameLongerThanAUsernameAttributeHoldsIsNotSent) {
  for (const size_t length : {size_t{512}, size_t{513}, size_t{100000}}) {
    SCOPED_TRACE(length);
    FakeTurn turn;
    FakeUdpServer server(
        [&turn](const auto& in, const auto& from) { return turn.Handle(in, from); });
    const auto settings = FastSettings();
    Recorder rec;
    Gatherer g(settings);
    ASSERT_TRUE(RunToComplete(g, rec, {Turn(server.port(), false, std::string(length, 'u'))}));
    if (length <= 512) {
      EXPECT_EQ(static_cast<int>(rec.candidates("relay").size()), Ipv4SocketCount(settings));
      continue;
    }
    EXPECT_TRUE(turn.Addresses(&FakeTurn::allocate_from).empty());
    ASSERT_EQ(rec.outcomes().size(), 1u);
    EXPECT_EQ(rec.outcomes()[0].result, R::kUserNameTooLong);
    EXPECT_EQ(rec.outcomes()[0].reason, "the user name is " + std::to_string(length) +
                                            " bytes long; a STUN USERNAME holds at most 512");
  }
}

TEST(Gatherer, TcpPeerStallingMidMessageDoesNotBlock) {
  FakeTcpServer stall([](const std::vector<uint8_t>& in) {
    // The first 10 bytes of a 401 answer, then nothing.
    auto m = Parse(in);
    if (!m) {
      return std::vector<uint8_t>{};
    }
    StunMessage r(m->method(), StunClass::kErrorResponse, m->transaction_id());
    r.AddErrorCode(401, "Unauthorized");
    auto bytes = r.Encode();
    bytes.resize(10);
    return bytes;
  });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  const auto t0 = Clock::now();
  ASSERT_TRUE(RunToComplete(g, rec, {Turn(stall.port(), /*tcp=*/true)}));
  EXPECT_GE(Seconds(rec.complete_at() - t0), 0.29);
  EXPECT_EQ(stall.accepted(), Ipv4SocketCount(settings));
  EXPECT_EQ(rec.count_outcomes(R::kTimeout), Ipv4SocketCount(settings));
}

TEST(Gatherer, TcpConnectionRefusedEndsTheTransaction) {
  const uint16_t port = UnusedPort();
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Turn(port, /*tcp=*/true)}));
  EXPECT_EQ(rec.count_outcomes(R::kConnectFailed), Ipv4SocketCount(settings));
}

TEST(Gatherer, HostNamesAreResolved) {
  FakeUdpServer server([](const std::vector<uint8_t>& in, const SocketAddress& from) {
    std::vector<std::vector<uint8_t>> out;
    if (auto m = Parse(in)) {
      out.push_back(BindingSuccess(*m, from));
    }
    return out;
  });
  const auto settings = FastSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port(), "localhost")}));
  EXPECT_EQ(static_cast<int>(rec.candidates("stun").size()), Ipv4SocketCount(settings));
}

TEST(Gatherer, UnresolvableNameIsBoundedByTheLookupTimeout) {
  auto settings = FastSettings();
  // A lookup that hangs far past the lookup timeout, without asking any real name server.
  settings.resolver = [](const std::string&, std::string* error) {
    std::this_thread::sleep_for(milliseconds(10000));
    *error = "no answer";
    return std::vector<SocketAddress>{};
  };
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start({Stun(3478, "kestrel-no-such-host.invalid")}, rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(9000)));
  g.Close();
  // The lookup timeout (300 ms here) ended the wait, not the lookup's own "no answer".
  ASSERT_EQ(rec.count_outcomes(R::kResolveFailed), 1);
  EXPECT_EQ(rec.outcomes()[0].reason,
            "no answer from the name lookup of kestrel-no-such-host.invalid in time");
}

TEST(Gatherer, CloseDuringGatheringReportsCompleteOnceAndThenNothing) {
  FakeUdpServer silent(
      [](const auto&, const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  Recorder rec;
  Gatherer g(HostSettings());  // default schedule: would run 3.5 s
  ASSERT_TRUE(g.Start({Stun(silent.port()), Turn(silent.port())}, rec.Callbacks()));
  std::this_thread::sleep_for(milliseconds(100));
  g.Close();
  rec.MarkClosed();
  // Close cut the transactions short: none ran on to the end of its schedule.
  EXPECT_EQ(rec.count_outcomes(R::kTimeout), 0);
  EXPECT_EQ(rec.states(),
            (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
  EXPECT_EQ(g.state(), GatheringState::kComplete);
  const int received = silent.received();
  std::this_thread::sleep_for(milliseconds(700));  // past the 0.5 s retransmission
  EXPECT_EQ(silent.received(), received) << "requests sent after Close";
  EXPECT_EQ(rec.after_close(), 0);
  g.Close();  // idempotent
  EXPECT_FALSE(g.Start({}, rec.Callbacks()));
}

TEST(Gatherer, Ipv6ServerIsAskedFromIpv6SocketsOnly) {
  if (CountUsableIpv6() == 0) {
    GTEST_SKIP() << "no global IPv6 address on this host";
  }
  FakeUdpServer server(
      [](const std::vector<uint8_t>& in, const SocketAddress& from) {
        std::vector<std::vector<uint8_t>> out;
        if (auto m = Parse(in)) {
          out.push_back(BindingSuccess(*m, from));
        }
        return out;
      },
      AF_INET6);
  if (!server.ok()) {
    GTEST_SKIP() << "::1 is not available";
  }
  Recorder rec;
  Gatherer g(FastSettings());
  ASSERT_TRUE(RunToComplete(g, rec, {Stun(server.port(), "[::1]")}));
  const auto srflx = rec.candidates("stun");
  ASSERT_EQ(static_cast<int>(srflx.size()), 2 * CountUsableIpv6());
  for (const auto& c : srflx) {
    EXPECT_TRUE(c.address.is_ipv6());
    EXPECT_EQ(c.server, "[::1]:" + std::to_string(server.port()));
    EXPECT_EQ(c.address.ToString().front(), '[');
  }
}

TEST(Gatherer, CloseFromACallbackOnlyAsksTheWorkerToStop) {
  FakeUdpServer silent(
      [](const auto&, const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  Recorder rec;
  Gatherer g(HostSettings());
  auto callbacks = rec.Callbacks();
  auto on_candidate = callbacks.on_candidate;
  callbacks.on_candidate = [&g, on_candidate](const Candidate& c) {
    on_candidate(c);
    g.Close();  // on the worker: must neither deadlock nor join itself
  };
  ASSERT_TRUE(g.Start({Stun(silent.port())}, callbacks));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(30000)));
  g.Close();
  // The close asked for from the callback ended the run, not the end of the schedule.
  EXPECT_EQ(rec.count_outcomes(R::kTimeout), 0);
  EXPECT_EQ(rec.states(),
            (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
}

TEST(Gatherer, CloseWithoutStartAndDestructorAreSafe) {
  {
    Gatherer g;
    g.Close();
    g.Close();
  }
  {
    Recorder rec;
    Gatherer g(FastSettings());
    ASSERT_TRUE(g.Start({}, rec.Callbacks()));
    EXPECT_FALSE(g.Start({}, rec.Callbacks()));
  }  // destructor closes
}

}  // namespace
}  // namespace kestrel::testing
