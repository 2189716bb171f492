#include "platform/kit/software_name.h"

#include <optional>

#include "platform/win32/text_conversion.h"
#include "platform/win32/version_string.h"

namespace kit {

std::string SoftwareName() {
  std::string name = "Kestrel";
  const std::optional<std::u16string> version =
      ReadVersionString(GetProgramResourceModule(), u"FileVersion");
  if (version && !version->empty()) {
    name += ' ';
    name += Utf16ToUtf8(*version);
  }
  return name;
}

}  // namespace kit
