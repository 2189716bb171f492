#include "platform/kit/ice/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kit::ice {

Waker::Waker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::Wake() const {
  const uint64_t one = 1;
  if (m_fd.valid()) {
    const ssize_t n = write(m_fd.get(), &one, sizeof one);
    (void)n;  // a full counter is still a wake-up
  }
}

void Waker::Drain() const {
  uint64_t value;
  if (m_fd.valid()) {
    const ssize_t n = read(m_fd.get(), &value, sizeof value);
    (void)n;
  }
}

}  // namespace kit::ice
