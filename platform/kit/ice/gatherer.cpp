#include "platform/kit/ice/gatherer.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/kit/ice/gatherer_impl.h"

namespace kit::ice {

bool Gatherer::Impl::Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks) {
  if (OnWorker()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_controlMutex);
  if (m_started || m_closed) {
    m_startError = "already started";
    return false;
  }
  if (m_waker->fd() < 0) {
    m_startError = "no descriptor for the wake-up event";
    return false;
  }
  m_callbacks = std::move(callbacks);
  for (size_t i = 0; i < servers.size(); ++i) {
    GatherServer s;
    s.config = std::move(servers[i]);
    s.index = i;
    s.text = s.config.ToString();
    m_servers.push_back(std::move(s));
  }
  m_started = true;
  try {
    // The worker holds the Impl alive, so a gatherer destroyed from its own callback (which
    // can only detach the worker) leaves nothing dangling.
    m_worker = std::thread([self = shared_from_this()] { self->Run(); });
  } catch (const std::system_error& e) {  // pthread_create failed (EAGAIN: no thread left)
    m_started = false;
    m_startError = std::string("cannot start the worker thread: ") + e.what();
    return false;
  } catch (const std::bad_alloc&) {
    m_started = false;
    m_startError = "cannot start the worker thread: out of memory";
    return false;
  }
  m_startError.clear();
  return true;
}

std::string Gatherer::Impl::startError() const {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  return m_startError;
}

void Gatherer::Impl::Close() {
  m_closing.store(true);
  m_waker->Wake();
  // From a callback (the worker itself): ask only. Checked before taking the lock, which
  // another thread may hold while it joins this very worker.
  if (OnWorker()) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_controlMutex);
  if (m_worker.joinable()) {
    m_worker.join();
  }
  m_closed = true;
}

void Gatherer::Impl::JoinOrDetachOnDestruction() {
  if (OnWorker()) {  // destroyed from its own callback: it finishes on its own
    m_closing.store(true);
    m_waker->Wake();
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_worker.joinable()) {
      m_worker.detach();
    }
    return;
  }
  Close();
}

GathererStats Gatherer::Impl::stats() const {
  GathererStats s;
  s.allocations = m_allocationsCount.load();
  s.refreshes_sent = m_refreshesSent.load();
  s.refreshes_succeeded = m_refreshesSucceeded.load();
  s.refreshes_failed = m_refreshesFailed.load();
  s.dropped = m_dropped.load();
  return s;
}

Gatherer::Gatherer(Settings settings) : m_impl(std::make_shared<Impl>(std::move(settings))) {}

Gatherer::~Gatherer() {
  m_impl->JoinOrDetachOnDestruction();
}

bool Gatherer::Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks) {
  return m_impl->Start(std::move(servers), std::move(callbacks));
}

std::string Gatherer::start_error() const {
  return m_impl->startError();
}

void Gatherer::Close() {
  m_impl->Close();
}

GatheringState Gatherer::state() const {
  return m_impl->state();
}

GathererStats Gatherer::stats() const {
  return m_impl->stats();
}

}  // namespace kit::ice
