// Scratch files for tests: a fresh directory of their own and a whole file's bytes.
#pragma once

#include <string>

namespace kestrel::testing {

// A new empty directory under /tmp (prefix names the test suite), or /tmp when none can be made.
std::string MakeTempDir(const std::string& prefix = "kestrel-test");
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace kestrel::testing
