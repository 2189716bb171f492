// A test's own temporary directory: made fresh, removed with what it holds, and when none can be
// made a failed test and an empty object that removes nothing.
#include "tests/support/temp_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;
using kestrel::testing::ReadFile;
using kestrel::testing::TempDir;
using kestrel::testing::TmpDirOverride;

std::size_t EntryCount(const std::string& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(TempDir, MakesAFreshDirectoryUnderTmpdirAndRemovesItWithItsContent) {
  TempDir parent("kestrel-support");
  ASSERT_TRUE(parent.ok());
  TmpDirOverride tmpdir(parent.path().c_str());
  std::string made;
  {
    TempDir first("case");
    TempDir second("case");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(fs::path(first.path()).parent_path(), fs::path(parent.path()));
    EXPECT_EQ(fs::path(first.path()).filename().string().rfind("case-", 0), 0u);
    EXPECT_EQ(EntryCount(first.path()), 0u);
    std::ofstream(first / "file") << "x";
    fs::create_directories(first / "sub/deeper");
    made = first.path();
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(EntryCount(parent.path()), 0u);
}

TEST(TempDir, KeepLeavesTheDirectoryInPlace) {
  std::string kept;
  {
    TempDir dir("kestrel-support");
    ASSERT_TRUE(dir.ok());
    kept = dir.Keep();
    EXPECT_FALSE(dir.ok());
  }
  EXPECT_TRUE(fs::is_directory(kept));
  fs::remove(kept);
}

struct FailureCase {
  const char* name;
  const char* tmpdir;  // below the parent directory
  const char* prefix;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class TempDirFailure : public ::testing::TestWithParam<FailureCase> {};

// Whatever stands beside the place where the directory would have gone stays untouched.
TEST_P(TempDirFailure, FailsTheTestAndRemovesNothing) {
  const FailureCase& c = GetParam();
  TempDir parent("kestrel-support");
  ASSERT_TRUE(parent.ok());
  std::ofstream(parent / "file") << "precious";
  TmpDirOverride tmpdir((parent / c.tmpdir).c_str());

  std::optional<TempDir> failed;
  EXPECT_NONFATAL_FAILURE(failed.emplace(c.prefix), "cannot make a temporary directory");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok());
  EXPECT_EQ(failed->path(), "");
  EXPECT_EQ(*failed / "log.txt", "") << "no path under / stands in for the missing directory";
  failed.reset();

  EXPECT_EQ(ReadFile(parent / "file"), "precious");
  EXPECT_EQ(EntryCount(parent.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempDirFailure,
    ::testing::Values(FailureCase{.name = "TmpdirMissing", .tmpdir = "missing", .prefix = "case"},
                      FailureCase{.name = "TmpdirIsAFile", .tmpdir = "file", .prefix = "case"},
                      FailureCase{.name = "PrefixInAMissingFolder",
                                  .tmpdir = ".",
                                  .prefix = "no/such/folder/case"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
