#include "probe/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/system_info.h"
#include "platform/win32/text_conversion.h"
#include "tests/log/file_bytes.h"

namespace {

constexpr char kDefaultName[] = "KestrelLog.txt";
constexpr std::int64_t kMonday = 1416833107;  // 2014-11-24 12:45:07 UTC
// The reason line of a log that left the working directory, where a directory takes its name.
constexpr char kDefaultIsADirectory[] = "Log file KestrelLog.txt not used: Is a directory\r\n\r";

CString Wide(const std::string& utf8) {
  return CString(Utf8ToUtf16(utf8));
}

std::string Preamble(const std::string& version, const std::string& path) {
  return "Kestrel, Version " + version + ", Copyright (C) 2014 Brennik\r\n\rLog file: " + path +
         "\r\n\r";
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

int ReadPc07(char* name, std::size_t length) {
  std::strncpy(name, "PC07", length);
  return 0;
}

int FailToRead(char*, std::size_t) {
  return -1;
}

// Each test runs in a fresh working directory with TMPDIR pointing at a fresh directory
// (given without its trailing slash).
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldCwd = std::filesystem::current_path();
    m_oldTmpDir = GetEnv("TMPDIR");
    m_oldTz = GetEnv("TZ");
    ASSERT_FALSE(m_work.path().empty());
    ASSERT_FALSE(m_temp.path().empty());
    std::filesystem::current_path(m_work.path());
    setenv("TMPDIR", m_temp.path().c_str(), 1);
  }
  void TearDown() override {
    CloseLog();
    std::filesystem::current_path(m_oldCwd);
    RestoreEnv("TMPDIR", m_oldTmpDir);
    RestoreEnv("TZ", m_oldTz);
    tzset();
    SetHostNameReaderForTesting(nullptr);
  }

  // Makes the working directory's default log unopenable.
  void BlockDefaultInWorkingDirectory() {
    ASSERT_TRUE(std::filesystem::create_directory(m_work / kDefaultName));
  }

  // Opens at start-up, writes the preamble with version "1.0" and closes.
  void StartAndClose(CString& path) {
    OpenLogAtStartup(path);
    WriteLogPreamble(u"1.0", path);
    CloseLog();
  }

  TempDir m_work{"kestrel-log-test"};
  TempDir m_temp{"kestrel-log-test"};
  std::filesystem::path m_oldCwd;
  std::optional<std::string> m_oldTmpDir;
  std::optional<std::string> m_oldTz;
};

TEST_F(LogFileTest, LogfileThatOpensKeepsItsExactName) {
  const std::string name = m_work / "l\xC3\xB6g-\xF0\x9F\x98\x80.txt";
  CString path = Wide(name);
  OpenLogAtStartup(path);
  EXPECT_TRUE(IsLogOpen());
  EXPECT_EQ(path, Wide(name));
  WriteLogPreamble(u"1.0.0.7", path);
  CloseLog();
  EXPECT_EQ(ReadBytes(name), Preamble("1.0.0.7", name));
  EXPECT_FALSE(std::filesystem::exists(m_work / kDefaultName));
}

TEST_F(LogFileTest, LogfileThatCannotBeUsedFallsBackToDefaultNameAndSaysWhy) {
  const struct {
    std::string logfile;
    std::string reason;
  } cases[] = {{m_work / "missing/run.txt", "No such file or directory"},
               {m_work.path(), "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logfile);
    CString path = Wide(c.logfile);
    StartAndClose(path);
    EXPECT_EQ(path, u"KestrelLog.txt");
    EXPECT_EQ(ReadBytes(m_work / kDefaultName), Preamble("1.0", "KestrelLog.txt") + "Log file " +
                                                    c.logfile + " not used: " + c.reason +
                                                    "\r\n\r");
  }
}

TEST_F(LogFileTest, ControlCharactersOfThePathAreShownEscaped) {
  const std::string name = m_work / "a\nb\x7f\tc.txt";
  CString path = Wide(name);
  StartAndClose(path);
  EXPECT_EQ(ReadBytes(name), Preamble("1.0", m_work / "a\\x0ab\\x7f\\x09c.txt"));
}

TEST_F(LogFileTest, LogfileAndDefaultBothFailingLeaveLogClosedWithoutTempDirectory) {
  BlockDefaultInWorkingDirectory();
  CString path = Wide(m_work / "missing/run.txt");
  OpenLogAtStartup(path);
  EXPECT_FALSE(IsLogOpen());
  EXPECT_EQ(path, u"KestrelLog.txt");
  EXPECT_TRUE(std::filesystem::is_empty(m_temp.path()));
}

TEST_F(LogFileTest, DefaultNameOpensAndEachStartTruncates) {
  CString path;
  OpenLogAtStartup(path);
  EXPECT_TRUE(IsLogOpen());
  EXPECT_EQ(path, u"KestrelLog.txt");
  WriteLogPreamble(u"first version with a longer text", path);
  CloseLog();

  CString again;
  OpenLogAtStartup(again);
  WriteLogPreamble(u"", again);  // an empty version leaves nothing between the words
  CloseLog();
  EXPECT_EQ(ReadBytes(m_work / kDefaultName), Preamble("", "KestrelLog.txt"));
}

// A signal handler writes its last line to this descriptor: once closed, the number may belong to
// another file.
TEST_F(LogFileTest, DescriptorIsGoneOnceTheLogIsClosed) {
  CString path;
  OpenLogAtStartup(path);
  ASSERT_TRUE(IsLogOpen());
  EXPECT_GE(LogFileDescriptor(), 0);
  CloseLog();
  EXPECT_EQ(LogFileDescriptor(), -1);
}

TEST_F(LogFileTest, UnwritableWorkingDirectoryUsesTempDirectoryWithItsSlash) {
  BlockDefaultInWorkingDirectory();
  CString path;
  StartAndClose(path);
  const std::string expected = m_temp.path() + "/KestrelLog.txt";
  EXPECT_EQ(path, Wide(expected));
  EXPECT_EQ(ReadBytes(expected), Preamble("1.0", expected) + kDefaultIsADirectory);
}

TEST_F(LogFileTest, SecondInstanceFallsBackToTempAndLeavesFirstLogAlone) {
  const std::string firstLog = m_work / kDefaultName;
  WriteBytes(firstLog, "first instance\r\n\r");
  const int held = open(firstLog.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  CString path;
  StartAndClose(path);
  close(held);
  const std::string tempLog = m_temp.path() + "/KestrelLog.txt";
  EXPECT_EQ(path, Wide(tempLog));
  EXPECT_EQ(ReadBytes(firstLog), "first instance\r\n\r");
  EXPECT_EQ(ReadBytes(tempLog), Preamble("1.0", tempLog) +
                                    "Log file KestrelLog.txt not used: another program has it "
                                    "open\r\n\r");
}

TEST_F(LogFileTest, MissingTempDirectoryLeadsBackToDefaultName) {
  BlockDefaultInWorkingDirectory();
  const std::string nowhere = m_temp / "nowhere";
  setenv("TMPDIR", nowhere.c_str(), 1);
  CString path;
  OpenLogAtStartup(path);
  EXPECT_EQ(path, u"KestrelLog.txt");
  EXPECT_FALSE(IsLogOpen());  // the second attempt meets the same directory
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST_F(LogFileTest, TempPathLongerThanItsBufferLeavesLogClosed) {
  BlockDefaultInWorkingDirectory();
  const std::string part(100, 'd');  // an existing directory, too long only as a whole
  const std::string longDir = m_temp.path() + "/" + part + "/" + part + "/" + part;
  ASSERT_TRUE(std::filesystem::create_directories(longDir));
  setenv("TMPDIR", longDir.c_str(), 1);
  CString path;
  OpenLogAtStartup(path);
  EXPECT_FALSE(IsLogOpen());
  EXPECT_EQ(path, u"KestrelLog.txt");
}

// The temporary directory's name taken by something that is not the user's own file: the log goes
// to a new private file beside it, and says why.
// Its content begins with the preamble and the line on the working directory's name (when
// written), then the line that says why the temporary directory's name was not used.
void ExpectUniqueLogBeside(const TempDir& temp, const CString& path, const std::string& reason,
                           bool preamble = true) {
  const std::string tempLog = temp / kDefaultName;
  const std::string written = Utf16ToUtf8(path.str());
  ASSERT_EQ(written.rfind(temp / "KestrelLog-", 0), 0u) << written;
  ASSERT_EQ(written.size(), tempLog.size() + 7) << "six random characters and a dash";
  EXPECT_EQ(ReadBytes(written), (preamble ? Preamble("1.0", written) + kDefaultIsADirectory : "") +
                                    "Log file " + tempLog + " not used: " + reason + "\r\n\r");
  struct stat info {};
  ASSERT_EQ(stat(written.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, TempDirectoryLogFollowsNoLinkOnOpenOrReopen) {
  BlockDefaultInWorkingDirectory();
  const std::string target = m_work / "precious";
  const std::string tempLog = m_temp / kDefaultName;
  WriteBytes(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), tempLog.c_str()), 0);
  CString path;
  StartAndClose(path);
  ExpectUniqueLogBeside(m_temp, path, "it is a symbolic link");
  EXPECT_EQ(ReadBytes(target), "precious");

  ASSERT_EQ(unlink(tempLog.c_str()), 0);
  CString fresh;
  StartAndClose(fresh);  // now the temporary directory's log opens
  ASSERT_EQ(fresh, Wide(tempLog));
  ASSERT_EQ(unlink(tempLog.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), tempLog.c_str()), 0);
  ReopenLogForAppend(fresh);  // the next test start after Show Log
  CloseLog();
  ExpectUniqueLogBeside(m_temp, fresh, "it is a symbolic link", false);
  EXPECT_EQ(ReadBytes(target), "precious");

  ReopenLogForAppend(fresh);  // the new file is reopened as it is
  LogPrintf("again\n\r");
  CloseLog();
  EXPECT_EQ(ReadBytes(Utf16ToUtf8(fresh.str())),
            "Log file " + tempLog + " not used: it is a symbolic link\r\n\ragain\r\n\r");
}

// Whatever keeps the temporary directory's usual name from opening, the log goes beside it.
TEST_F(LogFileTest, TempDirectoryNameThatCannotBeUsedLeadsToANewFileBesideIt) {
  const std::string tempLog = m_temp / kDefaultName;
  const std::string mine = m_work / "mine";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"hard link to a file of the user's",
       [&] { ASSERT_EQ(link(mine.c_str(), tempLog.c_str()), 0); },
       "it has more than one name (a hard link)"},
      {"directory", [&] { ASSERT_EQ(mkdir(tempLog.c_str(), 0700), 0); }, "Is a directory"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(tempLog.c_str(), 0600), 0); }, "it is not a regular file"},
  };
  BlockDefaultInWorkingDirectory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_temp.path());
    std::filesystem::create_directory(m_temp.path());
    WriteBytes(mine, "mine");
    c.plant();
    CString path;
    StartAndClose(path);
    ExpectUniqueLogBeside(m_temp, path, c.reason);
    EXPECT_EQ(ReadBytes(mine), "mine");
  }
}

TEST_F(LogFileTest, InstancesAtOnceEachKeepALogOfTheirOwn) {
  BlockDefaultInWorkingDirectory();
  CString first;
  OpenLogAtStartup(first);  // this instance holds the temporary directory's log open
  ASSERT_EQ(first, Wide(m_temp / kDefaultName));
  // Another instance: the name is locked, so it makes its own file.
  const int held = open((m_temp / kDefaultName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  CloseLog();
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  CString second;
  StartAndClose(second);
  close(held);
  ExpectUniqueLogBeside(m_temp, second, "another program has it open");
}

TEST_F(LogFileTest, TempDirectoryLogIsPrivateAndNeverAnotherUsersFile) {
  BlockDefaultInWorkingDirectory();
  const std::string tempLog = m_temp / kDefaultName;
  const mode_t oldMask = umask(022);
  CString path;
  StartAndClose(path);
  umask(oldMask);
  ASSERT_EQ(path, Wide(tempLog));
  struct stat info {};
  ASSERT_EQ(stat(tempLog.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "created private, whatever the umask";
  ASSERT_EQ(chmod(tempLog.c_str(), 0644), 0);
  ReopenLogForAppend(path);
  CloseLog();
  ASSERT_EQ(stat(tempLog.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "an own file left readable is made private";

  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  WriteBytes(tempLog, "another user's");
  ASSERT_EQ(chown(tempLog.c_str(), 65534, 65534), 0);  // nobody
  CString refused;
  StartAndClose(refused);
  EXPECT_EQ(ReadBytes(tempLog), "another user's") << "neither truncated nor written";
  ExpectUniqueLogBeside(m_temp, refused, "it belongs to another user");
}

TEST_F(LogFileTest, RunHeaderHasLocalTimeAndComputerNameWhenReadable) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::string header = "\r\n\r******* Kestrel started Mon, 24.11.2014 13:45:07";
  struct Case {
    HostNameReader reader;
    std::string expected;
  };
  const Case cases[] = {
      {&ReadPc07, header + ", system PC07 *******\r\n\r"},
      {&FailToRead, header + " *******\r\n\r"},
  };
  for (const Case& c : cases) {
    SetHostNameReaderForTesting(c.reader);
    const std::string name = m_work / "run.txt";
    std::filesystem::remove(name);
    CString path = Wide(name);
    ReopenLogForAppend(path);
    WriteRunHeader(kMonday);
    CloseLog();
    EXPECT_EQ(ReadBytes(name), c.expected);
  }
}

TEST_F(LogFileTest, ShowLogClosesAndNextStartAppends) {
  SetHostNameReaderForTesting(&ReadPc07);
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string header =
      "\r\n\r******* Kestrel started Mon, 24.11.2014 12:45:07, system PC07 *******\r\n\r";
  CString path;
  OpenLogAtStartup(path);
  WriteLogPreamble(u"1.0", path);
  for (int run = 1; run <= 2; ++run) {  // two tests without Show Log: one open file
    ReopenLogForAppend(path);
    WriteRunHeader(kMonday);
    LogPrintf("run %d\n\r", run);
  }
  CloseLog();  // Show Log
  LogPrintf("dropped\n\r");
  EXPECT_FALSE(IsLogOpen());
  const std::string firstPart =
      Preamble("1.0", kDefaultName) + header + "run 1\r\n\r" + header + "run 2\r\n\r";
  EXPECT_EQ(ReadBytes(m_work / kDefaultName), firstPart);

  ReopenLogForAppend(path);
  EXPECT_TRUE(IsLogOpen());
  WriteRunHeader(kMonday);
  LogPrintf("run 3\n\r");
  CloseLog();
  EXPECT_EQ(ReadBytes(m_work / kDefaultName), firstPart + header + "run 3\r\n\r");
}

TEST_F(LogFileTest, PrintsFromAnotherThreadSurviveCloseAndReopen) {
  CString path = Wide(m_work / "threads.txt");
  ReopenLogForAppend(path);
  constexpr int kLines = 5000;
  std::promise<void> openForGood;
  std::thread writer([done = openForGood.get_future()] {
    for (int i = 0; i < kLines; ++i) {
      LogPrintf("line %04d\n\r", i);
    }
    // Any of the lines above may fall while the log is closed. This last one comes once the log
    // stays open, so the file holds at least it whatever the scheduling.
    done.wait();
    LogPrintf("line %04d\n\r", kLines);
  });
  for (int i = 0; i < 2000; ++i) {
    CloseLog();
    ReopenLogForAppend(path);
  }
  openForGood.set_value();
  writer.join();
  CloseLog();

  // Whatever was printed while open is there whole and in order, ending with the last line;
  // nothing else.
  const std::string bytes = ReadBytes(m_work / "threads.txt");
  const std::size_t recordSize = std::strlen("line 0000\r\n\r");
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.size() % recordSize, 0u);
  int previous = -1;
  for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
    const std::string record = bytes.substr(at, recordSize);
    ASSERT_EQ(record.substr(0, 5), "line ");
    ASSERT_EQ(record.substr(9), "\r\n\r");
    const int number = std::stoi(record.substr(5, 4));
    ASSERT_GT(number, previous);
    previous = number;
  }
  EXPECT_EQ(previous, kLines);
}

}  // namespace
