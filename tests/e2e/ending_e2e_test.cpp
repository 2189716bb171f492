// How the real program ends when it cannot go on: a kill after the verdict (the verdict is in the
// file), thread creation refused, a low address-space limit, and autoexit without a server on a
// machine without a display. Each bound is wide: it shows that the program ends, not how fast.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "tests/e2e/program_runner.h"
#include "tests/e2e/run_under_way.h"
#include "tests/support/host_network.h"

namespace {

using e2e::kEnd;
using e2e::kPreamble;
using e2e::RunUnderWay;
using std::chrono::seconds;

TEST_F(RunUnderWay, KillAfterTheVerdictKeepsTheVerdict) {
  // Without autoexit the dialog stays open after the verdict, with the log still open.
  const e2e::StartedProgram program = e2e::StartKestrel(Args(false), m_dir);
  const bool verdict = e2e::WaitForLog(m_log, "Total time elapsed", seconds(120));
  kill(program.pid, SIGKILL);
  e2e::WaitKestrel(program, seconds(5));
  ASSERT_TRUE(verdict) << "the verdict reached the file while the program ran";
  const std::string log = e2e::ReadFile(m_log);
  EXPECT_NE(log.find("STUN test failed (no answer)"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - kEnd.size()), kEnd) << "the last line is whole";
}

// Offscreen nobody can fill in the fields: autoexit without a server ends at once with 12.
TEST(Headless, AutoexitWithoutAServerEndsAtOnceWithTwelve) {
  const std::vector<std::vector<std::string>> cases = {
      {"autoexit"}, {"stunurl", "", "autoexit"}, {"autoexit", "stunurl"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    e2e::TempDir temp;
    const std::string dir = temp.path();
    const e2e::ProgramRun run = e2e::RunKestrel(args, dir, seconds(20));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 12);
    const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
    EXPECT_NE(log.find("No valid Turn/Stun server specified, test not started" + kEnd +
                       "Terminating (RC = 0xc, 12(d))" + kEnd),
              std::string::npos)
        << log;
  }
}

#ifdef KESTREL_FAIL_THREADS_SHIM
TEST(ThreadsRefused, EachEndsWithALogLineAndItsCode) {
  const struct {
    const char* mode;
    int code;
    std::string line;
  } cases[] = {
      // The factory's threads: the start-up fails.
      {"all", 11, "OnInitDialog PeerConnection creation failed" + kEnd},
      // The gatherer's worker: the run ends at once, with no candidate.
      {"off-main", 10,
       "SetSessionDescriptionObserver OnFailure SetLocalDescription failed: ICE gathering could "
       "not start: cannot start the worker thread: Resource temporarily unavailable" +
           kEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const e2e::SilentStunRun silent;
    ASSERT_TRUE(silent.ok());
    const e2e::ProgramRun run = e2e::RunKestrel(
        silent.Args(), silent.dir(), seconds(20),
        {{"LD_PRELOAD", KESTREL_FAIL_THREADS_SHIM}, {"KESTREL_FAIL_THREADS", c.mode}});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.code);
    const std::string log = silent.Log();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating (RC = "), std::string::npos) << log;
  }
}
#endif

#ifdef KESTREL_LOW_AS_LIMIT
// Under a low address-space limit whatever fails first (a thread's stack, the toolkit, the
// gatherer), the program ends within its autoexit bound and leaves a log.
TEST(LowMemory, LowAddressSpaceLimitEndsWithinTheBound) {
  const e2e::SilentStunRun silent;
  ASSERT_TRUE(silent.ok());
  const e2e::StartedProgram program =
      e2e::StartKestrel(silent.Args(), silent.dir(), {}, {{RLIMIT_AS, KESTREL_LOW_AS_LIMIT}});
  const e2e::ProgramRun run = e2e::WaitKestrel(program, seconds(30));
  ASSERT_FALSE(run.timedOut);
  std::cout << "exit " << run.exitCode << " after " << run.elapsed.count() << " ms\n";
  EXPECT_LT(run.elapsed, seconds(20))
      << "the bound is 9 s from the test's start; the margin is for slow runners";
  const std::string log = silent.Log();
  EXPECT_EQ(log.find(kPreamble), 0u) << log;
  EXPECT_NE(log.find("Terminating"), std::string::npos) << log;
}
#endif

}  // namespace
