// libFuzzer target for the validation of a STUN or TURN server entry. The input is the field's
// text as UTF-16 (two bytes a character, little-endian). Any text gives 0, 1 or 2; only 0 leaves a
// normal form behind, and that normal form is valid and its own normal form.
// Built only with -DKESTREL_FUZZ=ON and clang (see tests/fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "probe/server_entry.h"

namespace {

void Check(const CString& text, const WCHAR* prefix) {
  CString output(u"untouched");
  const int result = ValidateServerEntry(text, prefix, &output);
  if (result == 0) {
    // Valid: the normal form starts over unchanged.
    CString again;
    if (output.IsEmpty() || output.Find(prefix) < 0 ||
        ValidateServerEntry(output, prefix, &again) != 0 || !(again == output)) {
      std::abort();
    }
  } else if (result == 1 || result == 2) {
    if (!output.IsEmpty()) {
      std::abort();
    }
  } else {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  Check(CString(text), u"stun:");
  Check(CString(text), u"turn:");
  return 0;
}
