#include "platform/kit/ssl.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/kit/random.h"
#include "platform/kit/testing_hooks.h"

namespace talk_base {

bool InitializeSSL(void* /*callback*/) {
  if (kit::testing::ShouldFail(kit::testing::Failure::kInitializeSsl)) {
    return false;
  }
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    std::array<uint8_t, 16> probe{};
    ready = CreateRandomData(probe.data(), probe.size());
  });
  return ready;
}

bool InitializeSSLThread() {
  return !kit::testing::ShouldFail(kit::testing::Failure::kInitializeSslThread);
}

}  // namespace talk_base
