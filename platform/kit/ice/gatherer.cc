#include "platform/kit/ice/gatherer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/kit/ice/address_filter.h"
#include "platform/kit/ice/socket_opener.h"
#include "platform/kit/ice/stun_crypto.h"
#include "platform/kit/ice/tcp_framer.h"

namespace kit::ice {

const char* GatheringStateName(GatheringState state) {
  switch (state) {
    case GatheringState::kNew:
      return "new";
    case GatheringState::kGathering:
      return "gathering";
    case GatheringState::kComplete:
      return "complete";
  }
  return "?";
}

const char* OutcomeResultName(ServerOutcome::Result result) {
  using R = ServerOutcome::Result;
  switch (result) {
    case R::kSuccess:
      return "success";
    case R::kAuthFailed:
      return "auth failed";
    case R::kErrorResponse:
      return "error response";
    case R::kTimeout:
      return "timeout";
    case R::kResolveFailed:
      return "resolve failed";
    case R::kConnectFailed:
      return "connect failed";
    case R::kBadResponse:
      return "bad response";
    case R::kNoLocalAddress:
      return "no local address";
  }
  return "?";
}

namespace {

// Wakes the worker's poll(). Shared with the lookup threads, which may outlive the gatherer.
class Waker {
 public:
  Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Waker() {
    if (fd_ >= 0)
      close(fd_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  void Wake() const {
    const uint64_t one = 1;
    if (fd_ >= 0) {
      const ssize_t n = write(fd_, &one, sizeof one);
      (void)n;  // a full counter is still a wake-up
    }
  }
  void Drain() const {
    uint64_t value;
    if (fd_ >= 0) {
      const ssize_t n = read(fd_, &value, sizeof value);
      (void)n;
    }
  }

 private:
  int fd_;
};

// The system's answer for a host name: each distinct address once, or none and the reason.
std::vector<SocketAddress> SystemResolve(const std::string& host, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  std::vector<SocketAddress> found;
  if (rc != 0) {
    *error = gai_strerror(rc);
    return found;
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (auto a = SocketAddress::FromSockaddr(ai->ai_addr, ai->ai_addrlen)) {
      if (std::find(found.begin(), found.end(), *a) == found.end())
        found.push_back(*a);
    }
  }
  freeaddrinfo(res);
  return found;
}

// The result of one lookup, owned jointly by the (detached) lookup thread and the worker.
struct Lookup {
  std::mutex mu;
  bool done = false;
  std::vector<SocketAddress> addresses;
  std::string error;
};

struct LocalAddress {
  SocketAddress ip;
  std::string ifname;
  uint32_t local_preference = 0;
};

struct UdpSocket {
  int fd = -1;
  SocketAddress base;
  std::string ifname;
  int component = 1;
  uint32_t local_preference = 0;
  // Opened to redo an Allocate after a 437: it carries that Allocate only (no host candidate, no
  // transaction for a server resolved later).
  bool allocate_retry = false;
};

struct TcpConn {
  int fd = -1;
  bool connected = false;
  bool dead = false;
  SocketAddress bind_ip;  // the local interface address it was bound to
  std::string ifname;
  int component = 1;
  uint32_t local_preference = 0;
  SocketAddress server;
  StunStreamFramer framer;
  std::vector<uint8_t> tx;
};

struct Server {
  ServerConfig config;
  size_t index = 0;
  std::string text;
  enum class State { kResolving, kReady, kFailed } state = State::kResolving;
  std::shared_ptr<Lookup> lookup;
  Clock::time_point lookup_deadline;
  std::vector<SocketAddress> addresses;
};

enum class TxKind { kBinding, kAllocate, kRefresh };

struct Transaction {
  TransactionId id{};
  TxKind kind = TxKind::kBinding;
  size_t server = 0;
  int udp = -1;  // index into udp_, or
  int tcp = -1;  // index into tcp_
  SocketAddress server_address;
  std::vector<uint8_t> bytes;
  RetransmitTimer timer;
  // Long-term credentials (Allocate after a 401, Refresh).
  bool authenticated = false;
  int stale_retries = 0;
  // Allocate: already redone from a fresh socket after a 437 (done at most once).
  bool mismatch_retried = false;
  std::string realm;
  std::string nonce;
  std::vector<uint8_t> key;
  // Closing: no more sends or callbacks; an Allocate success is still released.
  bool abandoned = false;
  size_t allocation = 0;  // Refresh: index into allocations_
};

struct Allocation {
  size_t server = 0;
  int udp = -1;
  int tcp = -1;
  SocketAddress server_address;
  std::string username;
  std::string realm;
  std::string nonce;
  std::vector<uint8_t> key;
  SocketAddress relayed;
  bool released = false;
};

// 0.0.0.0 or ::.
bool IsUnspecified(const SocketAddress& a) {
  const auto& bytes = a.ip_bytes();
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<long>(a.ip_length()),
                     [](uint8_t b) { return b == 0; });
}

std::string StripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::vector<LocalAddress> EnumerateLocalAddresses(bool include_loopback) {
  std::vector<LocalAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0)
      continue;
    const bool loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    const int family = ifa->ifa_addr->sa_family;
    std::optional<SocketAddress> ip;
    if (family == AF_INET) {
      ip = SocketAddress::FromSockaddr(ifa->ifa_addr, sizeof(sockaddr_in));
    } else if (family == AF_INET6) {
      ip = SocketAddress::FromSockaddr(ifa->ifa_addr, sizeof(sockaddr_in6));
    }
    if (!ip || !IsGatherableAddress(*ip, loopback, include_loopback))
      continue;
    ip->set_port(0);
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const LocalAddress& l) { return l.ip == *ip; });
    if (seen)
      continue;
    out.push_back({*ip, ifa->ifa_name ? ifa->ifa_name : "", 0});
  }
  freeifaddrs(list);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].local_preference = static_cast<uint32_t>(65535 - std::min<size_t>(i, 65535));
  }
  return out;
}

std::optional<SocketAddress> LocalAddressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return std::nullopt;
  return SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace

class Gatherer::Impl : public std::enable_shared_from_this<Gatherer::Impl> {
 public:
  explicit Impl(Settings settings)
      : settings_(std::move(settings)), sockets_(settings_.create_socket) {}

  bool Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks) {
    if (OnWorker())
      return false;
    std::lock_guard<std::mutex> lock(control_mu_);
    if (started_ || closed_) {
      start_error_ = "already started";
      return false;
    }
    if (waker_->fd() < 0) {
      start_error_ = "no descriptor for the wake-up event";
      return false;
    }
    callbacks_ = std::move(callbacks);
    for (size_t i = 0; i < servers.size(); ++i) {
      Server s;
      s.config = std::move(servers[i]);
      s.index = i;
      s.text = s.config.ToString();
      servers_.push_back(std::move(s));
    }
    started_ = true;
    try {
      // The worker holds the Impl alive, so a gatherer destroyed from its own callback (which
      // can only detach the worker) leaves nothing dangling.
      worker_ = std::thread([self = shared_from_this()] { self->Run(); });
    } catch (const std::system_error& e) {  // pthread_create failed (EAGAIN: no thread left)
      started_ = false;
      start_error_ = std::string("cannot start the worker thread: ") + e.what();
      return false;
    } catch (const std::bad_alloc&) {
      started_ = false;
      start_error_ = "cannot start the worker thread: out of memory";
      return false;
    }
    start_error_.clear();
    return true;
  }

  std::string start_error() const {
    std::lock_guard<std::mutex> lock(control_mu_);
    return start_error_;
  }

  void Close() {
    closing_.store(true);
    waker_->Wake();
    // From a callback (the worker itself): ask only. Checked before taking the lock, which
    // another thread may hold while it joins this very worker.
    if (OnWorker())
      return;
    std::lock_guard<std::mutex> lock(control_mu_);
    if (worker_.joinable())
      worker_.join();
    closed_ = true;
  }

  void JoinOrDetachOnDestruction() {
    if (OnWorker()) {  // destroyed from its own callback: it finishes on its own
      closing_.store(true);
      waker_->Wake();
      std::lock_guard<std::mutex> lock(control_mu_);
      if (worker_.joinable())
        worker_.detach();
      return;
    }
    Close();
  }

  bool OnWorker() const { return worker_id_.load() == std::this_thread::get_id(); }

  GatheringState state() const { return state_.load(); }

  GathererStats stats() const {
    GathererStats s;
    s.allocations = allocations_count_.load();
    s.refreshes_sent = refreshes_sent_.load();
    s.refreshes_succeeded = refreshes_succeeded_.load();
    s.refreshes_failed = refreshes_failed_.load();
    s.dropped = dropped_.load();
    return s;
  }

 private:
  // ---- worker ----------------------------------------------------------------------------------

  void Run() {
    worker_id_.store(std::this_thread::get_id());
    start_ = Clock::now();
    run_deadline_ = start_ + settings_.run_timeout;
    SetState(GatheringState::kGathering);
    if (!closing_.load()) {
      OpenLocalSockets();
      for (auto& s : servers_) BeginServer(s);
      Loop();
    }
    CloseSequence();
    worker_id_.store(std::thread::id());  // thread ids are reused once this one ends
  }

  void SetState(GatheringState state) {
    state_.store(state);
    if (callbacks_enabled_ && callbacks_.on_state) {
      try {
        callbacks_.on_state(state);
      } catch (...) {
      }
    }
  }

  void EmitCandidate(Candidate c, uint32_t local_preference) {
    c.priority = CandidatePriority(TypePreference(c.type), local_preference, c.component);
    c.sdp = CandidateSdp(c);
    if (callbacks_enabled_ && callbacks_.on_candidate) {
      try {
        callbacks_.on_candidate(c);
      } catch (...) {
      }
    }
  }

  void EmitOutcome(const ServerOutcome& o) {
    if (callbacks_enabled_ && callbacks_.on_outcome) {
      try {
        callbacks_.on_outcome(o);
      } catch (...) {
      }
    }
  }

  void OpenLocalSockets() {
    const auto locals = EnumerateLocalAddresses(settings_.include_loopback);
    for (const auto& local : locals) {
      for (int component = 1; component <= 2; ++component) {
        const int fd = sockets_.Open(local.ip.family(), SOCK_DGRAM, local.ip);
        if (fd < 0)
          continue;  // e.g. a tentative IPv6 address
        const auto base = LocalAddressOf(fd);
        if (!base) {
          close(fd);
          continue;
        }
        udp_.push_back({fd, *base, local.ifname, component, local.local_preference});
        Candidate c;
        c.component = component;
        c.type = std::string(kLocalType);
        c.address = *base;
        c.network_name = local.ifname;
        c.foundation = CandidateFoundation(kLocalType, *base, SocketAddress(), "udp");
        EmitCandidate(std::move(c), local.local_preference);
      }
    }
  }

  void BeginServer(Server& s) {
    const std::string host = StripBrackets(s.config.host);
    if (auto literal = SocketAddress::FromIp(host, s.config.port)) {
      s.addresses.push_back(*literal);
      s.state = Server::State::kReady;
      StartTransactions(s);
      return;
    }
    s.lookup = std::make_shared<Lookup>();
    s.lookup_deadline = std::min(Clock::now() + settings_.resolve_timeout, run_deadline_);
    try {
      std::thread([lookup = s.lookup, waker = waker_, host, resolver = settings_.resolver] {
        std::string error;
        std::vector<SocketAddress> found =
            resolver ? resolver(host, &error) : SystemResolve(host, &error);
        {
          std::lock_guard<std::mutex> lock(lookup->mu);
          lookup->addresses = std::move(found);
          lookup->error = std::move(error);
          lookup->done = true;
        }
        waker->Wake();
      }).detach();
    } catch (...) {
      FailServer(s, "cannot start the lookup thread");
    }
  }

  void FailServer(Server& s, const std::string& reason) {
    s.state = Server::State::kFailed;
    s.lookup.reset();
    ServerOutcome o;
    o.server_index = s.index;
    o.server = s.text;
    o.kind = s.config.kind;
    o.result = ServerOutcome::Result::kResolveFailed;
    o.reason = reason;
    EmitOutcome(o);
  }

  void PollLookups(Clock::time_point now) {
    for (auto& s : servers_) {
      if (s.state != Server::State::kResolving || !s.lookup)
        continue;
      bool done = false;
      std::vector<SocketAddress> found;
      std::string error;
      {
        std::lock_guard<std::mutex> lock(s.lookup->mu);
        if (s.lookup->done) {
          done = true;
          found = s.lookup->addresses;
          error = s.lookup->error;
        }
      }
      if (done) {
        s.lookup.reset();
        if (found.empty()) {
          FailServer(s, "no address for " + s.config.host + (error.empty() ? "" : ": " + error));
          continue;
        }
        for (auto& a : found) a.set_port(s.config.port);
        s.addresses = std::move(found);
        s.state = Server::State::kReady;
        StartTransactions(s);
      } else if (now >= s.lookup_deadline) {
        FailServer(s, "no answer from the name lookup of " + s.config.host + " in time");
      }
    }
  }

  std::optional<SocketAddress> ServerAddressFor(const Server& s, int family) const {
    for (const auto& a : s.addresses) {
      if (a.family() == family)
        return a;
    }
    return std::nullopt;
  }

  void StartTransactions(Server& s) {
    bool any = false;
    for (size_t i = 0; i < udp_.size(); ++i) {
      if (udp_[i].allocate_retry)
        continue;
      const auto server_address = ServerAddressFor(s, udp_[i].base.family());
      if (!server_address)
        continue;
      any = true;
      if (s.config.kind == ServerKind::kStun) {
        NewTransaction(TxKind::kBinding, s.index, static_cast<int>(i), -1, *server_address);
      } else if (!s.config.tcp) {
        NewTransaction(TxKind::kAllocate, s.index, static_cast<int>(i), -1, *server_address);
      } else {
        const int tcp = OpenTcp(udp_[i], *server_address);
        if (tcp < 0) {
          ServerOutcome o = OutcomeFor(s.index, udp_[i].component, udp_[i].base);
          o.result = ServerOutcome::Result::kConnectFailed;
          o.reason = "cannot open a TCP connection from " + udp_[i].base.IpText();
          EmitOutcome(o);
          continue;
        }
        NewTransaction(TxKind::kAllocate, s.index, -1, tcp, *server_address);
      }
    }
    if (!any) {
      ServerOutcome o;
      o.server_index = s.index;
      o.server = s.text;
      o.kind = s.config.kind;
      o.result = ServerOutcome::Result::kNoLocalAddress;
      o.reason = "no local address of the server's address family";
      EmitOutcome(o);
    }
  }

  int OpenTcp(const UdpSocket& from, const SocketAddress& server) {
    const int fd = sockets_.Open(from.base.family(), SOCK_STREAM, from.base);
    if (fd < 0)
      return -1;
    sockaddr_storage ss;
    const socklen_t len = server.ToSockaddr(&ss);
    auto conn = std::make_unique<TcpConn>();
    conn->fd = fd;
    conn->bind_ip = from.base;
    conn->bind_ip.set_port(0);
    conn->ifname = from.ifname;
    conn->component = from.component;
    conn->local_preference = from.local_preference;
    conn->server = server;
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
      conn->connected = true;
    } else if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    if (auto local = LocalAddressOf(fd))
      conn->bind_ip = *local;
    tcp_.push_back(std::move(conn));
    return static_cast<int>(tcp_.size() - 1);
  }

  ServerOutcome OutcomeFor(size_t server, int component, const SocketAddress& local) const {
    ServerOutcome o;
    o.server_index = server;
    o.server = servers_[server].text;
    o.kind = servers_[server].config.kind;
    o.component = component;
    o.local = local;
    return o;
  }

  ServerOutcome OutcomeFor(const Transaction& t) const {
    ServerOutcome o;
    if (t.udp >= 0) {
      const auto& u = udp_[static_cast<size_t>(t.udp)];
      o = OutcomeFor(t.server, u.component, u.base);
    } else {
      const auto& c = *tcp_[static_cast<size_t>(t.tcp)];
      o = OutcomeFor(t.server, c.component, c.bind_ip);
    }
    o.authenticated = t.authenticated;
    return o;
  }

  Transaction& NewTransaction(TxKind kind, size_t server, int udp, int tcp,
                              const SocketAddress& server_address,
                              const Transaction* previous = nullptr,
                              std::optional<Clock::time_point> cap = std::nullopt) {
    Transaction t;
    t.id = NewTransactionId();
    t.kind = kind;
    t.server = server;
    t.udp = udp;
    t.tcp = tcp;
    t.server_address = server_address;
    t.timer = RetransmitTimer(settings_, Clock::now(), tcp >= 0,
                              cap ? cap : std::optional(run_deadline_));
    if (previous) {
      t.authenticated = previous->authenticated;
      t.stale_retries = previous->stale_retries;
      t.mismatch_retried = previous->mismatch_retried;
      t.realm = previous->realm;
      t.nonce = previous->nonce;
      t.key = previous->key;
      t.allocation = previous->allocation;
    }
    while (transactions_.count(t.id) != 0) t.id = NewTransactionId();
    BuildRequest(t);
    auto [it, inserted] = transactions_.emplace(t.id, std::move(t));
    return it->second;
  }

  void BuildRequest(Transaction& t) {
    const auto& cfg = servers_[t.server].config;
    uint16_t method = stun_method::kBinding;
    if (t.kind == TxKind::kAllocate)
      method = stun_method::kAllocate;
    if (t.kind == TxKind::kRefresh)
      method = stun_method::kRefresh;
    StunMessage m(method, StunClass::kRequest, t.id);
    if (t.kind == TxKind::kAllocate)
      m.AddRequestedTransport(kTransportUdp);
    if (t.kind == TxKind::kRefresh)
      m.AddUint32(stun_attr::kLifetime, 0);
    if (!settings_.software.empty())
      m.AddString(stun_attr::kSoftware, settings_.software);
    StunMessage::EncodeOptions options;
    options.fingerprint = true;
    if (t.authenticated) {
      const std::string& username =
          t.kind == TxKind::kRefresh ? allocations_[t.allocation].username : cfg.username;
      m.AddString(stun_attr::kUsername, username);
      m.AddString(stun_attr::kRealm, t.realm);
      m.AddString(stun_attr::kNonce, t.nonce);
      options.integrity_key = std::span<const uint8_t>(t.key);
    }
    t.bytes = m.Encode(options);
  }

  void Send(Transaction& t) {
    if (t.udp >= 0) {
      const auto& u = udp_[static_cast<size_t>(t.udp)];
      sockaddr_storage ss;
      const socklen_t len = t.server_address.ToSockaddr(&ss);
      // Errors (ICMP-reported refusals, full buffers, …) do not end the transaction: a closed
      // port reads as no answer, and the schedule goes on.
      [[maybe_unused]] auto n =
          sendto(u.fd, t.bytes.data(), t.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&ss), len);
      return;
    }
    auto& c = *tcp_[static_cast<size_t>(t.tcp)];
    c.tx.insert(c.tx.end(), t.bytes.begin(), t.bytes.end());
    FlushTcp(static_cast<size_t>(t.tcp));
  }

  // Ends a transaction. `outcome` is reported unless the run is closing or it is a Refresh.
  void End(const TransactionId& id, std::optional<ServerOutcome> outcome) {
    auto it = transactions_.find(id);
    if (it == transactions_.end())
      return;
    const bool report = !it->second.abandoned && it->second.kind != TxKind::kRefresh;
    transactions_.erase(it);
    if (report && outcome && !closing_phase_)
      EmitOutcome(*outcome);
  }

  void ProcessTimers(Clock::time_point now) {
    std::vector<TransactionId> expired;
    for (auto& [id, t] : transactions_) {
      if (t.timer.Expired(now)) {
        expired.push_back(id);
        continue;
      }
      if (t.abandoned)
        continue;
      const auto send_at = t.timer.next_send_at();
      if (!send_at || now < *send_at)
        continue;
      if (t.tcp >= 0) {
        const auto& c = *tcp_[static_cast<size_t>(t.tcp)];
        if (!c.connected || c.dead)
          continue;  // sent once connected
      }
      Send(t);
      t.timer.OnSent();
    }
    for (const auto& id : expired) {
      auto& t = transactions_.at(id);
      if (t.kind == TxKind::kRefresh)
        ++refreshes_failed_;
      ServerOutcome o = OutcomeFor(t);
      o.result = ServerOutcome::Result::kTimeout;
      o.reason = t.tcp >= 0 && !tcp_[static_cast<size_t>(t.tcp)]->connected
                     ? "no TCP connection in time"
                     : "no answer in time";
      o.waited = std::chrono::duration_cast<std::chrono::milliseconds>(t.timer.fail_at() -
                                                                       t.timer.start());
      End(id, o);
    }
  }

  bool GatheringDone() const {
    for (const auto& s : servers_) {
      if (s.state == Server::State::kResolving)
        return false;
    }
    for (const auto& [id, t] : transactions_) {
      if (!t.abandoned && t.kind != TxKind::kRefresh)
        return false;
    }
    return true;
  }

  int PollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
      if (!next || t < *next)
        next = t;
    };
    for (const auto& s : servers_) {
      if (s.state == Server::State::kResolving)
        consider(s.lookup_deadline);
    }
    for (const auto& [id, t] : transactions_) {
      const bool waiting_connect = t.tcp >= 0 && !tcp_[static_cast<size_t>(t.tcp)]->connected;
      consider(t.abandoned || waiting_connect ? t.timer.fail_at() : t.timer.next_event());
    }
    if (closing_phase_)
      consider(close_deadline_);
    if (!next)
      return -1;
    if (*next <= now)
      return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<int64_t>(ms, 60000));
  }

  // One poll() round: waits until the next timer at most, then handles what is readable.
  void PollOnce() {
    std::vector<pollfd> fds;
    fds.push_back({waker_->fd(), POLLIN, 0});
    // Handling an answer may add a socket (a retry after a 437): it is polled from the next round.
    const size_t udp_count = udp_.size();
    for (const auto& u : udp_) fds.push_back({u.fd, POLLIN, 0});
    for (const auto& c : tcp_) {
      short events = 0;
      if (!c->dead) {
        events = POLLIN;
        if (!c->connected || !c->tx.empty())
          events |= POLLOUT;
      }
      fds.push_back({c->dead ? -1 : c->fd, events, 0});
    }
    const int timeout = PollTimeoutMs(Clock::now());
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n <= 0)
      return;  // timeout, or EINTR: timers are handled by the caller
    if (fds[0].revents != 0)
      waker_->Drain();
    for (size_t i = 0; i < udp_count; ++i) {
      if (fds[1 + i].revents != 0)
        ReadUdp(i);
    }
    const size_t tcp_base = 1 + udp_count;
    for (size_t i = 0; i < tcp_.size() && tcp_base + i < fds.size(); ++i) {
      if (fds[tcp_base + i].revents != 0)
        HandleTcp(i, fds[tcp_base + i].revents);
    }
  }

  void Loop() {
    while (!closing_.load()) {
      const auto now = Clock::now();
      PollLookups(now);
      ProcessTimers(now);
      if (!closing_.load() && state_.load() != GatheringState::kComplete && GatheringDone()) {
        SetState(GatheringState::kComplete);
      }
      if (closing_.load())
        break;
      PollOnce();
    }
  }

  // ---- receiving -------------------------------------------------------------------------------

  void ReadUdp(size_t index) {
    uint8_t buf[kStunMaxMessageSize + 1];
    for (int round = 0; round < 64; ++round) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      // Indexed each round: handling a message may add a socket and move udp_'s elements.
      const ssize_t n = recvfrom(udp_[index].fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return;
        if (errno == EINTR)
          continue;
        continue;  // ECONNREFUSED and other queued ICMP errors: consumed, not an answer
      }
      if (static_cast<size_t>(n) > kStunMaxMessageSize) {  // oversized datagram (MSG_TRUNC)
        ++dropped_;
        continue;
      }
      const auto source = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
      if (!source) {
        ++dropped_;
        continue;
      }
      HandleMessage(std::span<const uint8_t>(buf, static_cast<size_t>(n)), static_cast<int>(index),
                    -1, *source);
    }
  }

  void HandleTcp(size_t index, short revents) {
    auto& c = *tcp_[index];
    if (c.dead)
      return;
    if (!c.connected) {
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
        return;
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
      if (err != 0) {
        TcpFailed(index, std::string("TCP connect failed: ") + strerror(err));
        return;
      }
      c.connected = true;
      if (auto local = LocalAddressOf(c.fd))
        c.bind_ip = *local;
      // Requests waiting for the connection go out now.
      ProcessTimers(Clock::now());
      return;
    }
    if (revents & POLLOUT)
      FlushTcp(index);
    if (c.dead)
      return;
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
      uint8_t buf[4096];
      for (int round = 0; round < 64; ++round) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
          TcpFailed(index, "TCP connection closed by the server");
          return;
        }
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
          if (errno == EINTR)
            continue;
          TcpFailed(index, std::string("TCP receive failed: ") + strerror(errno));
          return;
        }
        if (!c.framer.Append(std::span<const uint8_t>(buf, static_cast<size_t>(n)))) {
          TcpFailed(index, "TCP stream is not STUN framing", ServerOutcome::Result::kBadResponse);
          return;
        }
        while (auto message = c.framer.Next()) {
          HandleMessage(*message, -1, static_cast<int>(index), c.server);
          if (tcp_[index]->dead)
            return;
        }
        if (c.framer.broken()) {
          TcpFailed(index, "TCP stream is not STUN framing", ServerOutcome::Result::kBadResponse);
          return;
        }
      }
    }
  }

  void FlushTcp(size_t index) {
    auto& c = *tcp_[index];
    if (c.dead || !c.connected)
      return;
    while (!c.tx.empty()) {
      const ssize_t n = send(c.fd, c.tx.data(), c.tx.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c.tx.erase(c.tx.begin(), c.tx.begin() + n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (n < 0 && errno == EINTR)
        continue;
      TcpFailed(index, std::string("TCP send failed: ") + strerror(errno));
      return;
    }
  }

  // `result`: kConnectFailed when the connection failed, kBadResponse when what the server sent
  // on it is no STUN.
  void TcpFailed(size_t index, const std::string& reason,
                 ServerOutcome::Result result = ServerOutcome::Result::kConnectFailed) {
    auto& c = *tcp_[index];
    if (c.dead)
      return;
    c.dead = true;
    close(c.fd);
    c.fd = -1;
    std::vector<TransactionId> ended;
    for (auto& [id, t] : transactions_) {
      if (t.tcp == static_cast<int>(index))
        ended.push_back(id);
    }
    for (const auto& id : ended) {
      auto& t = transactions_.at(id);
      if (t.kind == TxKind::kRefresh)
        ++refreshes_failed_;
      ServerOutcome o = OutcomeFor(t);
      o.result = result;
      o.reason = reason;
      End(id, o);
    }
  }

  void HandleMessage(std::span<const uint8_t> data, int udp, int tcp, const SocketAddress& source) {
    ParseResult r = ParseStunMessage(data);
    Transaction* t = nullptr;
    if (r.transaction_id) {
      auto it = transactions_.find(*r.transaction_id);
      if (it != transactions_.end() && it->second.udp == udp && it->second.tcp == tcp &&
          (tcp >= 0 || it->second.server_address == source)) {
        t = &it->second;
      }
    }
    if (t == nullptr) {  // unknown transaction, wrong socket or wrong source: not ours
      ++dropped_;
      return;
    }
    if (!r.ok()) {
      const bool response = r.message_type && (((*r.message_type >> 7) & 0x2) != 0);
      if (r.status == ParseStatus::kUnknownComprehensionRequired && response) {
        // RFC 5389 7.3.3/7.3.4: such a response ends the transaction as a failure.
        ServerOutcome o = OutcomeFor(*t);
        o.result = ServerOutcome::Result::kBadResponse;
        o.reason = r.reason;
        if (t->kind == TxKind::kRefresh)
          ++refreshes_failed_;
        End(t->id, o);
        return;
      }
      ++dropped_;
      return;
    }
    const StunMessage& m = *r.message;
    const auto cls = m.message_class();
    if (cls != StunClass::kSuccessResponse && cls != StunClass::kErrorResponse) {
      ++dropped_;
      return;
    }
    const uint16_t expected_method = t->kind == TxKind::kBinding    ? stun_method::kBinding
                                     : t->kind == TxKind::kAllocate ? stun_method::kAllocate
                                                                    : stun_method::kRefresh;
    if (m.method() != expected_method) {
      ++dropped_;
      return;
    }
    switch (t->kind) {
      case TxKind::kBinding:
        OnBindingResponse(*t, m);
        break;
      case TxKind::kAllocate:
        OnAllocateResponse(*t, m);
        break;
      case TxKind::kRefresh:
        OnRefreshResponse(*t, m);
        break;
    }
  }

  void OnBindingResponse(Transaction& t, const StunMessage& m) {
    ServerOutcome o = OutcomeFor(t);
    if (m.message_class() == StunClass::kErrorResponse) {
      const auto error = m.GetErrorCode();
      o.result = ServerOutcome::Result::kErrorResponse;
      o.error_code = error ? error->code : 0;
      o.reason = error ? error->reason : "error response without ERROR-CODE";
      End(t.id, o);
      return;
    }
    auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
    if (!mapped)
      mapped = m.GetAddress(stun_attr::kMappedAddress);
    const auto& socket = udp_[static_cast<size_t>(t.udp)];
    const char* unusable = !mapped ? "Binding success without a mapped address"
                           : mapped->family() != socket.base.family()
                               ? "Binding success with a mapped address of another family"
                           : IsUnspecified(*mapped)
                               ? "Binding success with an unspecified mapped address"
                               : nullptr;
    if (unusable != nullptr) {
      o.result = ServerOutcome::Result::kBadResponse;
      o.reason = unusable;
      End(t.id, o);
      return;
    }
    if (!t.abandoned && !closing_phase_) {
      const auto& u = socket;
      Candidate c;
      c.component = u.component;
      c.type = std::string(kStunType);
      c.address = *mapped;
      c.related_address = u.base;
      c.network_name = u.ifname;
      c.foundation = CandidateFoundation(kStunType, u.base, t.server_address, "udp");
      c.server = servers_[t.server].text;
      EmitCandidate(std::move(c), u.local_preference);
    }
    o.result = ServerOutcome::Result::kSuccess;
    End(t.id, o);
  }

  void RetryAuthenticated(Transaction& t, const std::string& realm, const std::string& nonce,
                          bool stale) {
    Transaction previous = t;
    previous.authenticated = true;
    previous.realm = realm;
    previous.nonce = nonce;
    if (stale)
      ++previous.stale_retries;
    const auto& cfg = servers_[t.server].config;
    previous.key = LongTermKey(cfg.username, realm, cfg.password);
    const auto cap = t.kind == TxKind::kRefresh ? std::optional(close_deadline_) : std::nullopt;
    const TransactionId old_id = t.id;
    Transaction& next = NewTransaction(previous.kind, previous.server, previous.udp, previous.tcp,
                                       previous.server_address, &previous, cap);
    next.abandoned = previous.abandoned;
    transactions_.erase(old_id);  // ended without an outcome: the retry carries on
    // Send at once (UDP), or as soon as the connection can take it (TCP).
    Send(next);
    next.timer.OnSent();
  }

  // A UDP socket on the same local address as socket `of`, standing in for it in one Allocate:
  // same component, interface and local preference. Returns its index in udp_, or -1.
  int OpenRetrySocket(size_t of) {
    const UdpSocket old = udp_[of];  // a copy: the push_back below may move udp_'s elements
    const int fd = sockets_.Open(old.base.family(), SOCK_DGRAM, old.base);
    if (fd < 0)
      return -1;
    const auto base = LocalAddressOf(fd);
    if (!base) {
      close(fd);
      return -1;
    }
    udp_.push_back({fd, *base, old.ifname, old.component, old.local_preference, true});
    return static_cast<int>(udp_.size() - 1);
  }

  // RFC 5766 6.4: a 437 (Allocation Mismatch) means the server sees this 5-tuple as already in use
  // (e.g. an allocation it has not yet dropped after a LIFETIME 0 Refresh of an earlier run that
  // had the same local port), and "the client might choose to try again using a different client
  // transport address". Over UDP, once per Allocate: the whole exchange (unauthenticated request,
  // 401, authenticated request) is redone from a fresh port on the same local address, within the
  // run's cap. The ended Allocate reports no outcome: the retry carries on. False when not retried.
  bool RetryFromFreshSocket(const Transaction& t) {
    if (t.udp < 0 || t.mismatch_retried || t.abandoned || closing_phase_)
      return false;
    const int udp = OpenRetrySocket(static_cast<size_t>(t.udp));
    if (udp < 0)
      return false;
    Transaction seed;
    seed.mismatch_retried = true;
    const size_t server = t.server;
    const SocketAddress server_address = t.server_address;
    const TransactionId ended = t.id;
    transactions_.erase(ended);  // `t` is gone from here on
    Transaction& next = NewTransaction(TxKind::kAllocate, server, udp, -1, server_address, &seed);
    Send(next);
    next.timer.OnSent();
    return true;
  }

  void OnAllocateResponse(Transaction& t, const StunMessage& m) {
    ServerOutcome o = OutcomeFor(t);
    if (m.message_class() == StunClass::kErrorResponse) {
      const auto error = m.GetErrorCode();
      const int code = error ? error->code : 0;
      o.error_code = code;
      o.reason = error ? error->reason : "error response without ERROR-CODE";
      const auto realm = m.GetString(stun_attr::kRealm);
      const auto nonce = m.GetString(stun_attr::kNonce);
      if (code == 401 && !t.authenticated) {
        if (!realm || !nonce || t.abandoned) {
          o.result = ServerOutcome::Result::kBadResponse;
          if (!realm || !nonce)
            o.reason = "401 without REALM or NONCE";
          End(t.id, o);
          return;
        }
        RetryAuthenticated(t, *realm, *nonce, false);
        return;
      }
      if (code == 438 && t.authenticated && t.stale_retries == 0 && nonce && !t.abandoned) {
        RetryAuthenticated(t, realm.value_or(t.realm), *nonce, true);
        return;
      }
      if (code == 437 && RetryFromFreshSocket(t))
        return;
      o.result =
          code == 401 ? ServerOutcome::Result::kAuthFailed : ServerOutcome::Result::kErrorResponse;
      End(t.id, o);
      return;
    }
    // Success. To an authenticated request it must carry a valid MESSAGE-INTEGRITY, otherwise it
    // is discarded as if never received (RFC 5389 10.2.3).
    if (t.authenticated && !m.VerifyMessageIntegrity(t.key)) {
      ++dropped_;
      return;
    }
    const auto relayed = m.GetXorAddress(stun_attr::kXorRelayedAddress);
    if (!relayed) {
      o.result = ServerOutcome::Result::kBadResponse;
      o.reason = "Allocate success without XOR-RELAYED-ADDRESS";
      End(t.id, o);
      return;
    }
    const auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
    Allocation a;
    a.server = t.server;
    a.udp = t.udp;
    a.tcp = t.tcp;
    a.server_address = t.server_address;
    a.username = servers_[t.server].config.username;
    a.realm = t.realm;
    a.nonce = t.nonce;
    a.key = t.key;
    a.relayed = *relayed;
    allocations_.push_back(std::move(a));
    ++allocations_count_;
    if (t.abandoned || closing_phase_) {
      End(t.id, std::nullopt);
      if (closing_phase_)
        StartRefresh(allocations_.size() - 1);
      return;
    }
    const bool over_tcp = t.tcp >= 0;
    const SocketAddress base = over_tcp ? tcp_[static_cast<size_t>(t.tcp)]->bind_ip
                                        : udp_[static_cast<size_t>(t.udp)].base;
    const std::string ifname = over_tcp ? tcp_[static_cast<size_t>(t.tcp)]->ifname
                                        : udp_[static_cast<size_t>(t.udp)].ifname;
    const int component = over_tcp ? tcp_[static_cast<size_t>(t.tcp)]->component
                                   : udp_[static_cast<size_t>(t.udp)].component;
    const uint32_t local_preference = over_tcp ? tcp_[static_cast<size_t>(t.tcp)]->local_preference
                                               : udp_[static_cast<size_t>(t.udp)].local_preference;
    Candidate c;
    c.component = component;
    c.type = std::string(kRelayType);
    c.address = *relayed;
    c.related_address = mapped ? *mapped : base;
    c.network_name = ifname;
    c.relay_protocol = over_tcp ? "tcp" : "udp";
    c.foundation =
        CandidateFoundation(kRelayType, base, t.server_address, over_tcp ? "udp/tcp" : "udp/udp");
    c.server = servers_[t.server].text;
    EmitCandidate(std::move(c), local_preference);
    o.result = ServerOutcome::Result::kSuccess;
    o.relayed = *relayed;
    o.mapped_address = mapped.has_value();
    End(t.id, o);
  }

  void OnRefreshResponse(Transaction& t, const StunMessage& m) {
    if (m.message_class() == StunClass::kErrorResponse) {
      const auto error = m.GetErrorCode();
      const auto nonce = m.GetString(stun_attr::kNonce);
      if (error && error->code == 438 && t.stale_retries == 0 && nonce) {
        const auto realm = m.GetString(stun_attr::kRealm);
        RetryAuthenticated(t, realm.value_or(t.realm), *nonce, true);
        return;
      }
      ++refreshes_failed_;
      End(t.id, std::nullopt);
      return;
    }
    if (!m.VerifyMessageIntegrity(t.key)) {
      ++dropped_;
      return;
    }
    allocations_[t.allocation].released = true;
    ++refreshes_succeeded_;
    End(t.id, std::nullopt);
  }

  // ---- closing ---------------------------------------------------------------------------------

  void StartRefresh(size_t allocation) {
    const auto& a = allocations_[allocation];
    if (a.released)
      return;
    if (a.tcp >= 0 && tcp_[static_cast<size_t>(a.tcp)]->dead)
      return;
    Transaction seed;
    seed.kind = TxKind::kRefresh;
    seed.authenticated = true;
    seed.realm = a.realm;
    seed.nonce = a.nonce;
    seed.key = a.key;
    seed.allocation = allocation;
    Transaction& t = NewTransaction(TxKind::kRefresh, a.server, a.udp, a.tcp, a.server_address,
                                    &seed, close_deadline_);
    ++refreshes_sent_;
    Send(t);
    t.timer.OnSent();
  }

  bool CloseWaitDone() const {
    for (const auto& [id, t] : transactions_) {
      if (t.kind == TxKind::kRefresh)
        return false;
      // An Allocate already on the wire may still create an allocation that must be released.
      if (t.kind == TxKind::kAllocate && t.timer.sends() > 0)
        return false;
    }
    return true;
  }

  void CloseSequence() {
    if (state_.load() != GatheringState::kComplete)
      SetState(GatheringState::kComplete);
    callbacks_enabled_ = false;
    closing_phase_ = true;
    close_deadline_ = Clock::now() + settings_.close_timeout;
    // Stop every gathering transaction: no more sends; answers still drain below.
    std::vector<TransactionId> unsent;
    for (auto& [id, t] : transactions_) {
      t.abandoned = true;
      if (t.timer.sends() == 0)
        unsent.push_back(id);
    }
    for (const auto& id : unsent) transactions_.erase(id);
    for (size_t i = 0; i < allocations_.size(); ++i) StartRefresh(i);
    while (!CloseWaitDone()) {
      const auto now = Clock::now();
      if (now >= close_deadline_)
        break;
      ProcessTimers(now);
      if (CloseWaitDone())
        break;
      PollOnce();
    }
    for (const auto& [id, t] : transactions_) {
      if (t.kind == TxKind::kRefresh)
        ++refreshes_failed_;
    }
    transactions_.clear();
    for (auto& u : udp_) {
      if (u.fd >= 0)
        close(u.fd);
      u.fd = -1;
    }
    for (auto& c : tcp_) {
      if (c->fd >= 0)
        close(c->fd);
      c->fd = -1;
      c->dead = true;
    }
  }

  // ---- state -----------------------------------------------------------------------------------

  const Settings settings_;
  GathererCallbacks callbacks_;
  const std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();

  mutable std::mutex control_mu_;  // Start/Close
  std::string start_error_;        // guarded by control_mu_
  bool started_ = false;
  bool closed_ = false;
  std::thread worker_;
  std::atomic<std::thread::id> worker_id_{};
  std::atomic<bool> closing_{false};
  std::atomic<GatheringState> state_{GatheringState::kNew};

  std::atomic<int> allocations_count_{0};
  std::atomic<int> refreshes_sent_{0};
  std::atomic<int> refreshes_succeeded_{0};
  std::atomic<int> refreshes_failed_{0};
  std::atomic<int> dropped_{0};

  // Worker-only from here.
  bool callbacks_enabled_ = true;
  bool closing_phase_ = false;
  Clock::time_point start_;
  Clock::time_point run_deadline_;
  Clock::time_point close_deadline_;
  std::vector<Server> servers_;
  SocketOpener sockets_;
  std::vector<UdpSocket> udp_;
  std::vector<std::unique_ptr<TcpConn>> tcp_;
  std::map<TransactionId, Transaction> transactions_;
  std::vector<Allocation> allocations_;
};

Gatherer::Gatherer(Settings settings) : impl_(std::make_shared<Impl>(std::move(settings))) {}

Gatherer::~Gatherer() {
  impl_->JoinOrDetachOnDestruction();
}

bool Gatherer::Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks) {
  return impl_->Start(std::move(servers), std::move(callbacks));
}

std::string Gatherer::start_error() const {
  return impl_->start_error();
}

void Gatherer::Close() {
  impl_->Close();
}

GatheringState Gatherer::state() const {
  return impl_->state();
}

GathererStats Gatherer::stats() const {
  return impl_->stats();
}

}  // namespace kit::ice
