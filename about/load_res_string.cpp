#include "about/load_res_string.h"

#include <array>

#include "platform/afx/afx_resource.h"
#include "platform/win32/string_resource.h"

namespace {

constexpr int kMaxStringLength = 1024;

}  // namespace

CString LoadResString(UINT id) {
  std::array<WCHAR, kMaxStringLength + 1> buffer{};
  LoadStringW(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
  return CString(buffer.data());
}
