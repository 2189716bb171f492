// The real program where it meets the operating system: command-line bytes that are no UTF-8,
// the turnpw value in the process list, and file-descriptor limits.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/e2e/program_runner.h"
#include "tests/support/host_network.h"

namespace {

const std::string kEnd = "\r\n\r";

std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.insert(name);
      }
    }
    closedir(listing);
  }
  return names;
}

TEST(CommandLineBytes, LogFileNamedByBytesThatAreNoUtf8IsThatVeryFile) {
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const std::string name = "caf\xE9\xFF.log";
  e2e::ProgramRun run = e2e::RunKestrel({"logfile", name, "bogus"}, dir);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 12);
  EXPECT_EQ(FileNames(dir), std::set<std::string>{name});
  // The log-path line names the file by its own bytes.
  EXPECT_NE(e2e::ReadFile(dir + "/" + name).find("Log file: " + name + kEnd), std::string::npos);
}

// toolkit_probe, preloaded, copies /proc/self/cmdline when QApplication is constructed: the
// secret must already be gone from it by then.
TEST(TurnPassword, IsGoneFromTheProcessListBeforeTheToolkitStarts) {
  e2e::TempDir temp;
  const std::string dir = temp.path();
  const std::string copy = dir + "/cmdline";
  // Under AddressSanitizer the preloaded probe comes before its runtime, which it accepts when
  // told so.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const std::string asan =
      std::string(asanOptions != nullptr ? asanOptions : "") + ":verify_asan_link_order=0";
  e2e::ProgramRun run = e2e::RunKestrel(
      {"turnpw", "s3cret-Value", "bogus"}, dir, std::chrono::seconds(20),
      {{"LD_PRELOAD", TOOLKIT_PROBE}, {"KESTREL_PROBE_CMDLINE", copy}, {"ASAN_OPTIONS", asan}});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 12);
  const std::string cmdline = e2e::ReadFile(copy);
  ASSERT_FALSE(cmdline.empty()) << "the probe did not run at the toolkit's construction";
  const std::string scrubbed = std::string("turnpw") + '\0' + std::string(12, 'x') + '\0' + "bogus";
  EXPECT_NE(cmdline.find(scrubbed), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);
}

// Measured start-up minimum (headless, log in the working directory): 7 descriptors. Below, the
// GUI toolkit itself cannot start (it aborts creating its event loop). From 7 on, every run ends
// with a code and a log line: with too few descriptors for the kit's and the toolkit's threads
// the start fails (11); with enough for those but not for the gatherer's reserve, the gatherer
// opens no socket and says why (10).
// A hard limit above the soft one is what the program raises the soft one to, first thing.
struct LimitCase {
  unsigned maxFiles;
  int exitCode;
  const char* logLine;
  unsigned hardMaxFiles = 0;  // 0: the same as maxFiles
  friend void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << "ulimit -Sn " << c.maxFiles << " -Hn " << (c.hardMaxFiles ? c.hardMaxFiles : c.maxFiles);
  }
};

class DescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimit, RunEndsWithAVerdictAndALogLine) {
#ifdef KESTREL_SANITIZED
  if (GetParam().maxFiles < 12) {
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own at this limit";
  }
#endif
  // A run that gets past its start (any code but 11) gathers on the host's own addresses.
  if (GetParam().exitCode != 11 && !kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback: the run would gather nothing";
  }
  e2e::TempDir temp;
  const std::string dir = temp.path();
  // Port 9 (discard) on loopback: nothing answers.
  e2e::ProgramRun run =
      e2e::RunKestrel({"autoexit", "stunurl", "127.0.0.1:9", "turnurl", "127.0.0.1:9"}, dir,
                      std::chrono::seconds(30), {},
                      {{RLIMIT_NOFILE, GetParam().maxFiles, GetParam().hardMaxFiles}});
  ASSERT_FALSE(run.timedOut);
  const std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << log;
  EXPECT_NE(log.find(GetParam().logLine), std::string::npos) << log;
  EXPECT_NE(log.find("Terminating (RC = "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DescriptorLimit,
    ::testing::Values(LimitCase{7, 11, "Too few file descriptors: "},
                      LimitCase{12, 11, "Too few file descriptors: "},
                      LimitCase{20, 10, "ICE gathering opens no more sockets: only "},
                      LimitCase{12, 51, "STUN test failed (no answer)", 4096}));

}  // namespace
