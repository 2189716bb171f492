// A callback that throws: the run goes on, every callback still comes, and each throw is told to
// the kit's log sink.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "platform/kit/ice/log_sink.h"
#include "tests/ice/gatherer_test_util.h"

namespace kestrel::testing {
namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back(line);
}

int LinesContaining(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  int count = 0;
  for (const auto& line : g_lines) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST(GathererCallbacks, ThrowingCallbacksAreLoggedAndTheRunGoesOn) {
  kit::ice::SetLogSink(&KeepLine);
  Recorder rec;
  auto recorded = rec.Callbacks();
  kit::ice::GathererCallbacks throwing{[&](const Candidate& c) {
                                         recorded.on_candidate(c);
                                         throw std::runtime_error("candidate refused");
                                       },
                                       [&](GatheringState s) {
                                         recorded.on_state(s);
                                         throw 42;  // not a std::exception
                                       },
                                       {}};
  const auto settings = FastSettings();
  kit::ice::Gatherer g(settings);
  ASSERT_TRUE(g.Start({}, throwing));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(5000)));
  g.Close();
  kit::ice::SetLogSink(nullptr);

  // Every host candidate still came, each after the one before had thrown.
  const int hosts = static_cast<int>(rec.candidates("local").size());
  ASSERT_GE(hosts, Ipv4SocketCount(settings));
  EXPECT_EQ(rec.states(),
            (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
  EXPECT_EQ(LinesContaining("the on_candidate callback threw: candidate refused"), hosts);
  EXPECT_EQ(LinesContaining("the on_state callback threw a non-standard exception"), 2);
}

}  // namespace
}  // namespace kestrel::testing
