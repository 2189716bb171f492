#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kestrel::testing {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/";
  pattern.append(prefix).append("-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    ADD_FAILURE() << "cannot make a temporary directory from " << pattern << ": "
                  << std::strerror(error);
    return;
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  if (m_path.empty()) {
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  // Without a directory there is no path inside it, rather than one under "/".
  return m_path.empty() ? std::string() : m_path + "/" + std::string(name);
}

std::string TempDir::Keep() {
  std::string kept;
  kept.swap(m_path);
  return kept;
}

TmpDirOverride::TmpDirOverride(const char* value) {
  if (const char* old = std::getenv("TMPDIR")) {
    m_old = old;
  }
  if (value != nullptr) {
    setenv("TMPDIR", value, 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TmpDirOverride::~TmpDirOverride() {
  if (m_old) {
    setenv("TMPDIR", m_old->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace kestrel::testing
