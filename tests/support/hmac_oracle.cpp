#include "tests/support/hmac_oracle.h"

#include <cstdio>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace kestrel::testing {

std::optional<std::string> OracleHmacSha1Base64(const std::string& key,
                                                const std::string& message) {
  // Through files: the values may be longer than a command line takes and hold any byte.
  TempDir temp("kestrel-hmac");
  if (!temp.ok()) {
    return std::nullopt;
  }
  const std::string dir = temp.path();
  std::ofstream(dir + "/key", std::ios::binary) << key;
  std::ofstream(dir + "/message", std::ios::binary) << message;
  const std::string command =
      "python3 -c 'import base64,hashlib,hmac,sys; r=lambda p: open(p,\"rb\").read(); "
      "print(base64.b64encode(hmac.new(r(sys.argv[1]),r(sys.argv[2]),hashlib.sha1).digest())"
      ".decode())' " +
      dir + "/key " + dir + "/message 2>/dev/null";
  std::optional<std::string> result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    if (pclose(pipe) == 0 && read) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
      }
      result = text;
    }
  }
  return result;
}

}  // namespace kestrel::testing
