#include "platform/win32/log_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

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

TEST(LogStreamTest, RefusesSymlinkWhenAskedAndDirectories) {
  TempDir dir{"kestrel-log-test"};
  WriteBytes(dir / "target", "precious");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  LogStreamOpen viaLink =
      OpenLogStream(dir / "link", LogOpenMode::kTruncate, LogDirectory::kShared);
  EXPECT_FALSE(viaLink.stream);
  EXPECT_EQ(viaLink.error, ELOOP);
  EXPECT_EQ(ReadBytes(dir / "target"), "precious");

  EXPECT_FALSE(OpenLogStream(dir.path(), LogOpenMode::kAppend, LogDirectory::kOwn).stream);
  EXPECT_FALSE(OpenLogStream(dir / "no/such/dir", LogOpenMode::kAppend, LogDirectory::kOwn).stream);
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
