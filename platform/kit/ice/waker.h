// Wakes the gatherer's worker out of poll(): an eventfd that any thread may signal.
//
// Thread affinity: Wake() from any thread (the lookup threads, Close()); fd() and Drain() on the
// worker. Shared through a shared_ptr with the lookup threads, which may outlive the gatherer.
#pragma once

#include "platform/kit/ice/unique_fd.h"

namespace kit::ice {

class Waker {
 public:
  Waker();

  // -1 when the system gave no descriptor (the gatherer then refuses to start).
  int fd() const { return m_fd.get(); }
  void Wake() const;
  // Consumes the pending wake-ups.
  void Drain() const;

 private:
  UniqueFd m_fd;
};

}  // namespace kit::ice
