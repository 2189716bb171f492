#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/log/file_bytes.h"

namespace {

using kestrel::testing::TmpDirOverride;

TEST(GetTempPathWTest, AddsTrailingSlashAndFallsBackToTmp) {
  WCHAR buffer[MAX_PATH];
  {
    TmpDirOverride tmp("/var/tmp");
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 9u);
    EXPECT_EQ(std::u16string(buffer), u"/var/tmp/");
  }
  {
    TmpDirOverride tmp("/scratch/");
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 9u);
    EXPECT_EQ(std::u16string(buffer), u"/scratch/");
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    TmpDirOverride tmp(unset);
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 5u);
    EXPECT_EQ(std::u16string(buffer), u"/tmp/");
  }
}

TEST(GetTempPathWTest, TooSmallBufferGetsSizeWithZeroAndStaysUntouched) {
  TmpDirOverride tmp("/tmp");
  WCHAR buffer[5] = {u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetTempPathW(5, buffer), 6u);  // "/tmp/" needs 6 with its zero
  EXPECT_EQ(buffer[0], u'x');
  WCHAR exact[6];
  EXPECT_EQ(GetTempPathW(6, exact), 5u);
  EXPECT_EQ(std::u16string(exact), u"/tmp/");
}

TEST(GetFileAttributesWTest, TellsDirectoriesFilesAndMissingPaths) {
  TempDir dir{"kestrel-log-test"};
  WriteBytes(dir / "file", "x");
  const std::u16string base(dir.path().begin(), dir.path().end());
  EXPECT_EQ(GetFileAttributesW((base + u"/").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((base + u"/file").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW((base + u"/missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((base + u"/file/").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}

int ReadPc07(char* name, std::size_t length) {
  std::strncpy(name, "PC07", length);
  return 0;
}

int FailToRead(char*, std::size_t) {
  return -1;
}

class ComputerNameTest : public ::testing::Test {
 protected:
  void TearDown() override { SetHostNameReaderForTesting(nullptr); }
};

TEST_F(ComputerNameTest, ReturnsLengthOrNeededSize) {
  SetHostNameReaderForTesting(&ReadPc07);
  WCHAR buffer[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::u16string(buffer), u"PC07");

  size = 4;  // no room for the zero
  EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size));
  EXPECT_EQ(size, 5u);
}

TEST_F(ComputerNameTest, UnreadableNameFails) {
  SetHostNameReaderForTesting(&FailToRead);
  WCHAR buffer[256];
  DWORD size = 256;
  EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size));
  EXPECT_EQ(size, 256u);
}

TEST_F(ComputerNameTest, RealHostNameMatchesGethostname) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  WCHAR buffer[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size));
  EXPECT_EQ(size, std::strlen(expected));
}

}  // namespace
