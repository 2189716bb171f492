#include "tests/support/temp_files.h"

#include <fstream>
#include <sstream>

namespace kestrel::testing {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace kestrel::testing
