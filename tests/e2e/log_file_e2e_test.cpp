// The log file of the real program, end to end: a log that never drains does not hold the program
// past its bound; whatever takes the temporary directory's log name, the log goes to a private file
// beside it and says why; instances started at once each keep a log of their own; a value with a
// line break stays on its line; a logfile that cannot be used is named with its reason. Each bound
// is wide: it shows that the program ends, not how fast.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"

namespace {

using kestrel::testing::CoturnServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kEnd = "\r\n\r";
const std::string kVersionLine = "Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik" + kEnd;
const std::string kStunPassed = "******* STUN test passed *******" + kEnd;
constexpr uid_t kOtherUser = 65534;  // nobody
// Wide enough for the slowest build (a sanitizer's autoexit bound is 120 s); a run that ends
// returns at once.
constexpr seconds kBound{300};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The log files in dir: the usual name and those made beside it.
std::vector<std::string> LogsIn(const std::string& dir) {
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.rfind("KestrelLog", 0) == 0 && entry.is_regular_file()) {
      logs.push_back(entry.path());
    }
  }
  return logs;
}

// A STUN run against coturn on loopback whose log goes to the temporary directory: the working
// directory's default name is a directory, and TMPDIR is a directory of the test's own. Skips
// where no such run can reach coturn (a skip in SetUp skips the test body too).
class TempDirectoryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
    if (!kestrel::testing::HasNonLoopbackIpv4()) {
      GTEST_SKIP() << "no IPv4 interface address besides loopback";
    }
    ASSERT_TRUE(m_work.ok() && m_temp.ok());
    ASSERT_EQ(mkdir((m_work / "KestrelLog.txt").c_str(), 0700), 0);
    kestrel::testing::CoturnOptions options;
    options.enableCli = false;
    m_coturn = std::make_unique<CoturnServer>(options);
    ASSERT_TRUE(m_coturn->ok()) << m_coturn->error();
  }
  std::vector<std::string> StunArgs(bool autoExit) const {
    std::vector<std::string> args = {
        "stunurl", m_coturn->host() + ":" + std::to_string(m_coturn->stun_port())};
    if (autoExit) {
      args.push_back("autoexit");
    }
    return args;
  }
  std::map<std::string, std::string> Env() const { return {{"TMPDIR", m_temp.path()}}; }

  e2e::TempDir m_work;
  e2e::TempDir m_temp;
  std::unique_ptr<CoturnServer> m_coturn;
};

struct FileState {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
};

FileState StateOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return {S_ISREG(info.st_mode) ? e2e::ReadFile(path) : "", info.st_mode, info.st_uid};
}

TEST_F(TempDirectoryLog, NameTakenByAnythingButTheUsersOwnFileLeadsToAPrivateLogBesideIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "planting another user's files needs root";
  }
  const std::string tempLog = m_temp / "KestrelLog.txt";
  const std::string mine = m_work / "mine.txt";  // a file of the user's that a link points at
  const struct Case {
    const char* name;
    std::function<int()> plant;
    std::string watched;  // what must stay unchanged
    std::string reason;
  } cases[] = {
      {"another user's file, readable",
       [&] {
         WriteBytes(tempLog, "theirs");
         return chmod(tempLog.c_str(), 0644) | chown(tempLog.c_str(), kOtherUser, kOtherUser);
       },
       tempLog, "it belongs to another user"},
      {"another user's private file",
       [&] {
         WriteBytes(tempLog, "theirs");
         return chmod(tempLog.c_str(), 0600) | chown(tempLog.c_str(), kOtherUser, kOtherUser);
       },
       tempLog, "it belongs to another user"},
      {"another user's FIFO",
       [&] {
         return mkfifo(tempLog.c_str(), 0600) | chown(tempLog.c_str(), kOtherUser, kOtherUser);
       },
       tempLog, "it is not a regular file"},
      {"another user's directory",
       [&] {
         return mkdir(tempLog.c_str(), 0700) | chown(tempLog.c_str(), kOtherUser, kOtherUser);
       },
       tempLog, "Is a directory"},
      {"another user's symbolic link to a file of the user's",
       [&] {
         return symlink(mine.c_str(), tempLog.c_str()) |
                lchown(tempLog.c_str(), kOtherUser, kOtherUser);
       },
       mine, "it is a symbolic link"},
      {"a hard link to a file of the user's", [&] { return link(mine.c_str(), tempLog.c_str()); },
       mine, "it has more than one name (a hard link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tempLog);
    WriteBytes(mine, "mine");
    ASSERT_EQ(c.plant(), 0);
    const FileState before = StateOf(c.watched);

    const e2e::ProgramRun run = e2e::RunKestrel(StunArgs(true), m_work.path(), kBound, Env());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    const FileState after = StateOf(c.watched);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);

    std::vector<std::string> logs = LogsIn(m_temp.path());
    std::erase(logs, tempLog);
    ASSERT_EQ(logs.size(), 1u);
    const std::string& log = logs.front();
    EXPECT_EQ(log.size(), tempLog.size() + 7) << log;
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = e2e::ReadFile(log);
    EXPECT_EQ(text.find(kVersionLine + "Log file: " + log + kEnd +
                        "Log file KestrelLog.txt not used: Is a directory" + kEnd + "Log file " +
                        tempLog + " not used: " + c.reason + kEnd),
              0u)
        << text;
    EXPECT_NE(text.find(kStunPassed), std::string::npos) << text;
    std::filesystem::remove(log);
  }
}

TEST_F(TempDirectoryLog, NoFileAtAllStillEndsWithTheVerdict) {
  // A temporary directory where nothing can be created.
  const e2e::ProgramRun run =
      e2e::RunKestrel(StunArgs(true), m_work.path(), kBound, {{"TMPDIR", "/proc"}});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1);
}

TEST_F(TempDirectoryLog, InstancesStartedAtOnceEachKeepALogOfTheirOwn) {
  // Another program holds the working directory's default log, so every instance goes to the
  // temporary directory.
  ASSERT_EQ(rmdir((m_work / "KestrelLog.txt").c_str()), 0);
  const int held = open((m_work / "KestrelLog.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  constexpr int kInstances = 20;
  std::vector<e2e::StartedProgram> programs;
  for (int i = 0; i < kInstances; ++i) {
    // Without autoexit each keeps its log open after its verdict, so none can be taken over by a
    // later start before the test has read them all.
    programs.push_back(e2e::StartKestrel(StunArgs(false), m_work.path(), Env()));
  }
  auto verdicts = [&] {
    int count = 0;
    for (const std::string& log : LogsIn(m_temp.path())) {
      count += e2e::ReadFile(log).find(kStunPassed) != std::string::npos ? 1 : 0;
    }
    return count;
  };
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (verdicts() < kInstances && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  for (const e2e::StartedProgram& program : programs) {
    kill(program.pid, SIGTERM);
  }
  for (const e2e::StartedProgram& program : programs) {
    EXPECT_FALSE(e2e::WaitKestrel(program, kBound).timedOut);
  }
  close(held);

  const std::vector<std::string> logs = LogsIn(m_temp.path());
  EXPECT_EQ(logs.size(), static_cast<std::size_t>(kInstances));
  for (const std::string& log : logs) {
    const std::string text = e2e::ReadFile(log);
    EXPECT_EQ(text.find(kVersionLine + "Log file: " + log + kEnd), 0u) << text;
    EXPECT_EQ(kestrel::testing::CountOf(text, kStunPassed), 1u) << text;
  }
}

TEST(LogThatDoesNotDrain, EndsWithinTheAutoexitBound) {
  e2e::TempDir work;
  ASSERT_TRUE(work.ok());
  // Logged twice, it is far more than a pipe or a terminal takes while nobody reads.
  const std::string longName(80000, 'a');
  struct Case {
    const char* name;
    std::function<std::string()> makeLog;  // the logfile value; empty when it cannot be made
  };
  int master = -1;
  const Case cases[] = {
      {"a FIFO that nobody reads",
       [&] {
         const std::string fifo = work / "fifo";
         return mkfifo(fifo.c_str(), 0600) == 0 ? fifo : "";
       }},
      {"a terminal stopped as with Ctrl-S",
       [&] {
         master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
           return std::string();
         }
         const std::string slave = ptsname(master);
         const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         const bool stopped = fd >= 0 && tcflow(fd, TCOOFF) == 0;
         if (fd >= 0) {
           close(fd);
         }
         return stopped ? slave : "";
       }},
  };
  // Both at once: each waits out the bound.
  std::vector<e2e::StartedProgram> programs;
  for (const Case& c : cases) {
    const std::string log = c.makeLog();
    ASSERT_FALSE(log.empty()) << c.name << ": " << strerror(errno);
    programs.push_back(e2e::StartKestrel(
        {"stunurl", longName + ".example.org", "logfile", log, "autoexit"}, work.path()));
  }
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const e2e::ProgramRun run = e2e::WaitKestrel(programs[i], kBound);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 142) << "ended by the autoexit bound";
  }
  if (master >= 0) {
    close(master);
  }
}

TEST(LogValues, ALineBreakInAServerEntryStaysOnItsLine) {
  e2e::TempDir work;
  ASSERT_TRUE(work.ok());
  const e2e::ProgramRun run = e2e::RunKestrel(
      {"stunurl", "127.0.0.1\n******* STUN test passed *******", "autoexit"}, work.path(), kBound);
  ASSERT_FALSE(run.timedOut);
  const std::string log = e2e::ReadFile(work / "KestrelLog.txt");
  EXPECT_NE(log.find(kEnd +
                     "STUN server used: stun:127.0.0.1\\x0a******* STUN test passed "
                     "*******:3478" +
                     kEnd),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n******* STUN test passed"), std::string::npos) << log;
}

// Without logfile, the working directory's KestrelLog.txt cannot be used: the log goes to the
// temporary directory and its third line says why.
TEST(DefaultLog, ThatCannotBeUsedFallsBackWithItsReason) {
  e2e::TempDir work;
  e2e::TempDir temp;
  ASSERT_TRUE(work.ok() && temp.ok());
  ASSERT_EQ(mkdir((work / "KestrelLog.txt").c_str(), 0700), 0);
  const e2e::ProgramRun run =
      e2e::RunKestrel({"autoexit"}, work.path(), kBound, {{"TMPDIR", temp.path()}});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 12);
  const std::string tempLog = temp / "KestrelLog.txt";
  const std::string log = e2e::ReadFile(tempLog);
  EXPECT_EQ(log.find(kVersionLine + "Log file: " + tempLog + kEnd +
                     "Log file KestrelLog.txt not used: Is a directory" + kEnd),
            0u)
      << log;
}

TEST(LogfileOption, ThatCannotBeUsedFallsBackWithItsReason) {
  const struct {
    const char* name;
    std::string logfile;  // relative to the working directory
    std::string reason;
  } cases[] = {{"a directory", ".", "Is a directory"},
               {"a missing folder", "missing/run.log", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir work;
    ASSERT_TRUE(work.ok());
    const e2e::ProgramRun run =
        e2e::RunKestrel({"logfile", c.logfile, "autoexit"}, work.path(), kBound);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 12);
    const std::string log = e2e::ReadFile(work / "KestrelLog.txt");
    EXPECT_EQ(log.find(kVersionLine + "Log file: KestrelLog.txt" + kEnd + "Log file " + c.logfile +
                       " not used: " + c.reason + kEnd),
              0u)
        << log;
  }
}

}  // namespace
