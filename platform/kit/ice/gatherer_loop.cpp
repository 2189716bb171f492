// The worker loop: poll() over every socket until the next timer, the timers themselves, the
// report of completion, the close sequence, and the callbacks.
#include <poll.h>

#include <exception>

#include "platform/kit/ice/gatherer_impl.h"
#include "platform/kit/ice/log_sink.h"

namespace kit::ice {
namespace {

// Calls a user callback. A callback that throws is told to the kit's log and the run goes on:
// an exception must not cross into the worker loop, which would end the process.
template <typename Callback, typename Argument>
void Invoke(const Callback& callback, const char* name, const Argument& argument) {
  try {
    callback(argument);
  } catch (const std::exception& e) {
    LogWarning(std::string("gatherer: the ") + name + " callback threw: " + e.what());
  } catch (...) {
    LogWarning(std::string("gatherer: the ") + name + " callback threw a non-standard exception");
  }
}

}  // namespace

void Gatherer::Impl::Run() {
  m_workerId.store(std::this_thread::get_id());
  m_start = Clock::now();
  m_runDeadline = m_start + m_settings.run_timeout;
  m_chainDeadline = m_start + m_settings.chain_timeout;
  SetState(GatheringState::kGathering);
  if (!m_closing.load()) {
    OpenLocalSockets();
    for (auto& s : m_servers) {
      BeginServer(s);
    }
    Loop();
  }
  CloseSequence();
  m_workerId.store(std::thread::id());  // thread ids are reused once this one ends
}

void Gatherer::Impl::SetState(GatheringState state) {
  assert(OnWorker());
  m_state.store(state);
  if (m_callbacksEnabled && m_callbacks.on_state) {
    Invoke(m_callbacks.on_state, "on_state", state);
  }
}

void Gatherer::Impl::EmitCandidate(Candidate c, uint32_t localPreference) {
  assert(OnWorker());
  c.priority = CandidatePriority(TypePreference(c.type), localPreference, c.component);
  c.sdp = CandidateSdp(c);
  if (m_callbacksEnabled && m_callbacks.on_candidate) {
    Invoke(m_callbacks.on_candidate, "on_candidate", c);
  }
}

void Gatherer::Impl::EmitOutcome(const ServerOutcome& o) {
  assert(OnWorker());
  if (m_callbacksEnabled && m_callbacks.on_outcome) {
    Invoke(m_callbacks.on_outcome, "on_outcome", o);
  }
}

bool Gatherer::Impl::GatheringDone() const {
  for (const auto& s : m_servers) {
    if (s.state == GatherServer::State::kResolving) {
      return false;
    }
  }
  for (const auto& [id, t] : m_transactions) {
    if (!t.abandoned && t.kind != TxKind::kRefresh) {
      return false;
    }
  }
  return true;
}

int Gatherer::Impl::PollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) {
      next = t;
    }
  };
  for (const auto& s : m_servers) {
    if (s.state == GatherServer::State::kResolving) {
      consider(s.lookup_deadline);
    }
  }
  for (const auto& [id, t] : m_transactions) {
    const bool waitingConnect = t.endpoint->tcp() && !t.endpoint->connected();
    consider(t.abandoned || waitingConnect ? t.timer.fail_at() : t.timer.next_event());
    if (waitingConnect && !t.spare_tried && !t.abandoned) {
      consider(t.timer.start() + m_settings.tcp_second_connect);
    }
  }
  if (m_closingPhase) {
    consider(m_closeDeadline);
  }
  if (!next) {
    return -1;
  }
  if (*next <= now) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60000));
}

// One poll() round: waits until the next timer at most, then handles what is readable.
void Gatherer::Impl::PollOnce() {
  assert(OnWorker());
  std::vector<pollfd> fds;
  fds.push_back({m_waker->fd(), POLLIN, 0});
  // Handling an answer may add a socket (a retry after a 437): it is polled from the next round.
  const size_t udpCount = m_udp.size();
  for (const auto& u : m_udp) {
    fds.push_back({u->fd(), POLLIN, 0});
  }
  for (const auto& c : m_tcp) {
    short events = 0;
    if (!c->dead()) {
      events = POLLIN;
      if (c->wantsWrite()) {
        events |= POLLOUT;
      }
    }
    fds.push_back({c->dead() ? -1 : c->fd(), events, 0});
  }
  const int timeout = PollTimeoutMs(Clock::now());
  const int n = poll(fds.data(), fds.size(), timeout);
  if (n <= 0) {
    return;  // timeout, or EINTR: timers are handled by the caller
  }
  if (fds[0].revents != 0) {
    m_waker->Drain();
  }
  for (size_t i = 0; i < udpCount; ++i) {
    if (fds[1 + i].revents != 0) {
      ReadUdp(i);
    }
  }
  const size_t tcpBase = 1 + udpCount;
  for (size_t i = 0; i < m_tcp.size() && tcpBase + i < fds.size(); ++i) {
    if (fds[tcpBase + i].revents != 0) {
      HandleTcp(i, fds[tcpBase + i].revents);
    }
  }
  EndFailedConnections();
}

void Gatherer::Impl::Loop() {
  assert(OnWorker());
  while (!m_closing.load()) {
    const auto now = Clock::now();
    PollLookups(now);
    ProcessTimers(now);
    if (!m_closing.load() && m_state.load() != GatheringState::kComplete && GatheringDone()) {
      SetState(GatheringState::kComplete);
    }
    if (m_closing.load()) {
      break;
    }
    PollOnce();
  }
}

void Gatherer::Impl::ProcessTimers(Clock::time_point now) {
  assert(OnWorker());
  std::vector<TransactionId> expired;
  for (auto& [id, t] : m_transactions) {
    TrySecondConnection(t, now);
    // A send due before the failure time goes out first, however late the worker runs: RFC 5389
    // 7.2.1 counts the failure from the last request, so every send of the schedule is made.
    const bool canSend =
        !t.abandoned && (!t.endpoint->tcp() || (t.endpoint->connected() && !t.endpoint->dead()));
    const auto sendAt = t.timer.next_send_at();
    if (canSend && sendAt && now >= *sendAt) {
      Send(t);
      continue;
    }
    if (t.timer.Expired(now)) {
      expired.push_back(id);
    }
  }
  for (const TransactionId id : expired) {
    std::optional<GatherTransaction> t = Take(id);
    if (!t) {
      continue;
    }
    const bool noTcpConnection = t->endpoint->tcp() && !t->endpoint->connected();
    const char* reason = noTcpConnection ? "no TCP connection in time" : "no answer in time";
    if (t->kind == TxKind::kRefresh) {
      ReleaseFailed(*t, ReleaseEnd::kNotConfirmed, reason);
    }
    if (t->kind == TxKind::kAllocate && t->authenticated && t->timer.sends() > 0) {
      ReleaseUnanswered(*t);
    }
    ServerOutcome o = OutcomeFor(*t);
    o.result = ServerOutcome::Result::kTimeout;
    o.no_tcp_connection = noTcpConnection;
    o.reason = reason;
    o.waited = std::chrono::duration_cast<std::chrono::milliseconds>(t->timer.fail_at() -
                                                                     t->timer.start());
    End(std::move(*t), o);
  }
  EndFailedConnections();
}

bool Gatherer::Impl::CloseWaitDone() const {
  for (const auto& [id, t] : m_transactions) {
    if (t.kind == TxKind::kRefresh) {
      return false;
    }
    // An Allocate already on the wire may still create an allocation that must be released.
    if (t.kind == TxKind::kAllocate && t.timer.sends() > 0) {
      return false;
    }
  }
  return true;
}

void Gatherer::Impl::CloseSequence() {
  assert(OnWorker());
  if (m_state.load() != GatheringState::kComplete) {
    SetState(GatheringState::kComplete);
  }
  m_callbacksEnabled = false;
  m_closingPhase = true;
  m_closeDeadline = Clock::now() + m_settings.close_timeout;
  // Stop every gathering transaction: no more sends; answers still drain below. A release in
  // flight (each allocation's began when it was granted) goes on. An authenticated Allocate on the
  // wire is not waited for: a Refresh with LIFETIME 0 goes out at once and releases what the server
  // may have made of it.
  std::vector<TransactionId> ended;
  std::vector<TransactionId> unanswered;
  for (auto& [id, t] : m_transactions) {
    if (t.kind == TxKind::kRefresh) {
      continue;
    }
    t.abandoned = true;
    if (t.timer.sends() == 0) {
      ended.push_back(id);
    } else if (t.kind == TxKind::kAllocate && t.authenticated) {
      unanswered.push_back(id);
    }
  }
  for (const TransactionId id : unanswered) {
    if (std::optional<GatherTransaction> t = Take(id)) {
      ReleaseUnanswered(*t);
    }
  }
  for (const TransactionId id : ended) {
    m_transactions.erase(id);
  }
  while (!CloseWaitDone()) {
    const auto now = Clock::now();
    if (now >= m_closeDeadline) {
      break;
    }
    ProcessTimers(now);
    if (CloseWaitDone()) {
      break;
    }
    PollOnce();
  }
  for (const auto& [id, t] : m_transactions) {
    if (t.kind == TxKind::kRefresh) {
      ReleaseFailed(t, ReleaseEnd::kNotConfirmed, "no answer before the close ended");
    }
  }
  // Everything that points at an endpoint goes first; the endpoints then close their sockets.
  m_transactions.clear();
  m_allocations.clear();
  m_tcp.clear();
  m_udp.clear();
}

}  // namespace kit::ice
