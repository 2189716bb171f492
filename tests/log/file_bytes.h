// Test helpers: a test's own directory, and a whole file's bytes read or written.
#pragma once

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_files.h"

using kestrel::testing::TempDir;

inline std::string ReadBytes(const std::string& path) {
  return kestrel::testing::ReadFile(path);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
