/*
 * Keeps one process-wide sink in an atomic pointer and calls it for each warning when one is set.
 */
#include "platform/kit/ice/log_sink.h"

#include <atomic>

namespace kit::ice {
namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void SetLogSink(LogSink sink) {
  g_sink.store(sink);
}

void LogWarning(const std::string& line) {
  if (const LogSink sink = g_sink.load()) {
    sink(line);
  }
}

}  // namespace kit::ice
