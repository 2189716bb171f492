// A whole file's bytes, for tests.
#pragma once

#include <string>

namespace kestrel::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace kestrel::testing
