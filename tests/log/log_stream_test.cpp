#include "platform/win32/log_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/log_file_policy.h"
#include "tests/log/file_bytes.h"

namespace {

void Print(LogStream& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(LogStream& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  stream.Printf(format, args);
  va_end(args);
}

TEST(LogStreamTest, WritesLineFeedsInTextModeAndOnlyOnCloseOrFullBuffer) {
  TempDir dir{"kestrel-log-test"};
  const std::string path = dir / "log.txt";
  LogStreamOpen opened = OpenLogStream(path, LogOpenMode::kTruncate, LogDirectory::kOwn);
  ASSERT_TRUE(opened.stream) << opened.error;
  Print(*opened.stream, "a\n\rb%d\n", 7);
  EXPECT_EQ(ReadBytes(path), "");  // still in the buffer

  const std::string big(LogStream::kBufferSize, 'x');
  Print(*opened.stream, "%s", big.c_str());
  EXPECT_FALSE(ReadBytes(path).empty());  // a full buffer goes out

  EXPECT_EQ(opened.stream->Close(), 0);
  EXPECT_EQ(ReadBytes(path), "a\r\n\rb7\r\n" + big);
}

TEST(LogStreamTest, TruncateEmptiesAndAppendKeepsContent) {
  TempDir dir{"kestrel-log-test"};
  const std::string path = dir / "log.txt";
  WriteBytes(path, "old");
  {
    LogStreamOpen opened = OpenLogStream(path, LogOpenMode::kAppend, LogDirectory::kOwn);
    ASSERT_TRUE(opened.stream);
    opened.stream->Write("+new");
  }  // the destructor closes and writes out
  EXPECT_EQ(ReadBytes(path), "old+new");

  LogStreamOpen opened = OpenLogStream(path, LogOpenMode::kTruncate, LogDirectory::kOwn);
  ASSERT_TRUE(opened.stream);
  opened.stream->Close();
  EXPECT_EQ(ReadBytes(path), "");
}

TEST(LogStreamTest, SecondOpenOfAHeldFileFailsAndLeavesItAlone) {
  TempDir dir{"kestrel-log-test"};
  const std::string path = dir / "log.txt";
  LogStreamOpen first = OpenLogStream(path, LogOpenMode::kAppend, LogDirectory::kOwn);
  ASSERT_TRUE(first.stream);
  first.stream->Write("kept");
  first.stream->Close();
  first = OpenLogStream(path, LogOpenMode::kAppend, LogDirectory::kOwn);
  ASSERT_TRUE(first.stream);

  for (const LogOpenMode mode : {LogOpenMode::kTruncate, LogOpenMode::kAppend}) {
    LogStreamOpen second = OpenLogStream(path, mode, LogDirectory::kOwn);
    EXPECT_FALSE(second.stream);
    EXPECT_EQ(second.error, EWOULDBLOCK);
  }
  EXPECT_EQ(ReadBytes(path), "kept");
  first.stream->Close();
  EXPECT_TRUE(OpenLogStream(path, LogOpenMode::kAppend, LogDirectory::kOwn).stream);
}

TEST(LogStreamTest, RefusalsSayWhyAndLeaveTheFileAlone) {
  TempDir dir{"kestrel-log-test"};
  WriteBytes(dir / "target", "precious");
  ASSERT_EQ(chmod((dir / "target").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "symlink").c_str()), 0);
  ASSERT_EQ(link((dir / "target").c_str(), (dir / "hardlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    LogDirectory directory;
    int error;
    std::string reason;
  } cases[] = {
      {dir / "symlink", LogDirectory::kShared, ELOOP, "it is a symbolic link"},
      {dir / "hardlink", LogDirectory::kShared, EMLINK, "it has more than one name (a hard link)"},
      {dir / "fifo", LogDirectory::kShared, EPERM, "it is not a regular file"},
      {dir.path(), LogDirectory::kOwn, EISDIR, "Is a directory"},
      {dir / "no/such/dir", LogDirectory::kOwn, ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const LogOpenMode mode : {LogOpenMode::kTruncate, LogOpenMode::kAppend}) {
      const LogStreamOpen opened = OpenLogStream(c.path, mode, c.directory);
      EXPECT_FALSE(opened.stream);
      EXPECT_EQ(opened.error, c.error);
      EXPECT_EQ(opened.reason, c.reason);
    }
  }
  EXPECT_EQ(ReadBytes(dir / "target"), "precious");
  struct stat info {};
  ASSERT_EQ(stat((dir / "target").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "a hard-linked file keeps its mode";
}

// In a sticky directory the kernel refuses another user's link, FIFO or file with EACCES
// (fs.protected_symlinks and the like) before anything else: the reason names what lies there.
TEST(LogStreamTest, PermissionRefusalInASharedDirectorySaysWhatLiesThere) {
  TempDir dir{"kestrel-log-test"};
  WriteBytes(dir / "mine", "mine");
  ASSERT_EQ(symlink((dir / "mine").c_str(), (dir / "symlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
    int reportedError;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir / "symlink", EACCES, ELOOP, "it is a symbolic link"},
      {dir / "symlink", ELOOP, ELOOP, "it is a symbolic link"},
      {dir / "fifo", EACCES, EPERM, "it is not a regular file"},
      {dir / "mine", EACCES, EACCES, "Permission denied"},
      {dir / "missing", EACCES, EACCES, "Permission denied"},
      {dir / "mine", ENOSPC, ENOSPC, "No space left on device"},
  };
  if (geteuid() == 0) {
    WriteBytes(dir / "theirs", "theirs");
    ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);  // nobody
    cases.push_back({dir / "theirs", EACCES, EPERM, "it belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.error));
    const LogStreamOpen refused = RefusedSharedOpen(c.path, c.error);
    EXPECT_FALSE(refused.stream);
    EXPECT_EQ(refused.error, c.reportedError);
    EXPECT_EQ(refused.reason, c.reason);
  }
}

// A FIFO opened for reading and writing needs no reader to open, and takes at most its capacity
// while nobody reads.
class LogStreamOnAFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    LogStreamOpen opened = OpenLogStream(m_path, LogOpenMode::kTruncate, LogDirectory::kOwn);
    ASSERT_TRUE(opened.stream) << opened.error;
    m_stream = std::move(opened.stream);
    m_stream->SetEndFlag(&m_ending);
    m_reader = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_reader, 0);
  }
  void TearDown() override {
    m_ending = true;
    m_stream.reset();
    if (m_reader >= 0) {
      close(m_reader);
    }
  }
  // Far more than the FIFO holds.
  static constexpr std::size_t kTextSize = 4 << 20;

  TempDir m_dir{"kestrel-log-test"};
  std::string m_path = m_dir / "fifo";
  std::atomic<bool> m_ending{false};
  std::unique_ptr<LogStream> m_stream;
  int m_reader = -1;
};

TEST_F(LogStreamOnAFifo, AReaderThatKeepsUpGetsEverything) {
  const std::string text(kTextSize, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    m_stream->Write(text);
    EXPECT_EQ(m_stream->Flush(), 0);
    done = true;
  });
  std::size_t received = 0;
  char chunk[65536];
  // Bounded: the writer hands over kTextSize bytes and then stops.
  while (!done || received < text.size()) {
    pollfd readable{m_reader, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) {
      continue;
    }
    const ssize_t got = read(m_reader, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    received += static_cast<std::size_t>(got);
  }
  writer.join();
  EXPECT_EQ(received, text.size());
}

TEST_F(LogStreamOnAFifo, NobodyReadingHoldsAWriteOnlyUntilTheEndFlag) {
  const std::string text(kTextSize, 'x');
  std::future<int> flushed = std::async(std::launch::async, [&] {
    m_stream->Write(text);
    return m_stream->Flush();
  });
  // The writer fills the FIFO, then waits for it to drain.
  const int capacity = fcntl(m_reader, F_GETPIPE_SZ);
  int queued = 0;
  for (int i = 0; i < 6000 && queued <= capacity - static_cast<int>(LogStream::kBufferSize); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioctl(m_reader, FIONREAD, &queued);
  }
  EXPECT_GT(queued, capacity - static_cast<int>(LogStream::kBufferSize)) << "the FIFO is full";
  m_ending = true;
  // A wide bound only proves that it ends; should it not, reading lets the writer go.
  const bool ended = flushed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  char sink[65536];
  while (flushed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const ssize_t got = read(m_reader, sink, sizeof sink);
    (void)got;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(flushed.get(), EAGAIN) << "the rest was dropped";
  m_stream->Write("after");  // written no more than the FIFO takes at once
  EXPECT_EQ(m_stream->Close(), EAGAIN);
}

TEST(LogStreamTest, DescriptorIsCloseOnExecAndFileHonoursUmask) {
  TempDir dir{"kestrel-log-test"};
  const mode_t oldMask = umask(022);
  LogStreamOpen opened = OpenLogStream(dir / "log.txt", LogOpenMode::kTruncate, LogDirectory::kOwn);
  umask(oldMask);
  ASSERT_TRUE(opened.stream);
  struct stat info {};
  ASSERT_EQ(stat((dir / "log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Find the log's descriptor through /proc and check its flag.
  bool sawLog = false;
  for (int fd = 3; fd < 1024 && !sawLog; ++fd) {
    char link[64];
    char target[512] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (readlink(link, target, sizeof target - 1) > 0 && (dir / "log.txt") == target) {
      sawLog = true;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
  }
  EXPECT_TRUE(sawLog);
}

}  // namespace
