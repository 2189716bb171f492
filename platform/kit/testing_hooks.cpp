#include "platform/kit/testing_hooks.h"

#include <errno.h>

#include <array>
#include <atomic>
#include <mutex>

namespace kit::testing {
namespace {

std::array<std::atomic<bool>, static_cast<size_t>(Failure::kCount)> g_failures{};

std::mutex g_settingsMutex;
kit::ice::Settings g_settings;  // guarded by g_settingsMutex

}  // namespace

void SetFailure(Failure failure, bool fail) {
  g_failures[static_cast<size_t>(failure)].store(fail);
}

bool ShouldFail(Failure failure) {
  return g_failures[static_cast<size_t>(failure)].load();
}

void ClearFailures() {
  for (std::atomic<bool>& flag : g_failures) {
    flag.store(false);
  }
}

kit::ice::Settings GathererSettings() {
  std::lock_guard lock(g_settingsMutex);
  kit::ice::Settings settings = g_settings;
  if (ShouldFail(Failure::kSocketCreation)) {
    settings.create_socket = [](int, int, int) {
      errno = EMFILE;
      return -1;
    };
  }
  return settings;
}

void SetGathererSettings(const kit::ice::Settings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

void ResetGathererSettings() {
  SetGathererSettings(kit::ice::Settings());
}

}  // namespace kit::testing
