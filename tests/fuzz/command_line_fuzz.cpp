// libFuzzer target for the command line: the input, split at NUL bytes, is the argument list after
// the program name, parsed as the application parses its own. Any list must leave a consistent
// result: at most one value expected, every stored value one of the arguments, and the argument
// taken as the TURN password overwritten in place.
// Built only with -DKESTREL_FUZZ=ON and clang (see tests/fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/kestrel_app.h"
#include "platform/win32/text_conversion.h"

namespace {

using Info = CKestrelApp::CKestrelCommandLineInfo;

// Far more than any real command line; keeps each input quick.
constexpr size_t kMaxArguments = 64;

// A stored value is empty or exactly one of the arguments as given.
void CheckValue(const CString& value, const std::vector<std::u16string>& arguments) {
  if (!value.IsEmpty() &&
      std::find(arguments.begin(), arguments.end(), value.str()) == arguments.end()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each argument ends with a NUL byte; the last one may also end with the input.
  std::vector<std::string> arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < input.size() && arguments.size() < kMaxArguments;) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<std::string> original = arguments;
  // As the application reads its arguments: every byte kept, a stray one as a lone surrogate.
  std::vector<std::u16string> wide;
  for (const std::string& argument : original) {
    wide.push_back(BytesToUtf16(argument));
  }

  std::string program = "kestrel";
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  theApp.SetArguments(static_cast<int>(argv.size() - 1), argv.data());
  Info info;
  theApp.ParseCommandLine(info);
  theApp.SetArguments(0, nullptr);

  const int expecting = info.m_expectStunUrl + info.m_expectTurnUrl + info.m_expectTurnUser +
                        info.m_expectTurnPassword + info.m_expectLogFile;
  if (expecting > 1) {
    std::abort();
  }
  for (const CString* value : {&info.m_stunUrl, &info.m_turnUrl, &info.m_turnUser,
                               &info.m_turnPassword, &info.m_logFile}) {
    CheckValue(*value, wide);
  }
  // An argument is left as it was, or overwritten with 'x' over its whole length. When a password
  // was taken, some argument holding it was overwritten (unless it was all 'x' to begin with).
  bool scrubbed = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == original[i]) {
      continue;
    }
    if (arguments[i].size() != original[i].size() ||
        arguments[i].find_first_not_of('x') != std::string::npos) {
      std::abort();
    }
    scrubbed = true;
  }
  const std::string password = Utf16ToUtf8(info.m_turnPassword.str());
  if (password.find_first_not_of('x') != std::string::npos && !scrubbed) {
    std::abort();
  }
  return 0;
}
