// Reading an extended dialog template (DLGTEMPLATEEX) from a resource module.
// Thread affinity: any thread (a parse keeps no state; the resource module does not change).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/resource_module.h"
#include "platform/win32/resource_result.h"
#include "platform/win32/win_types.h"

// Predefined window classes of dialog controls, stored as atoms in the template.
constexpr WORD kDialogClassButton = 0x0080;
constexpr WORD kDialogClassEdit = 0x0081;
constexpr WORD kDialogClassStatic = 0x0082;
constexpr WORD kDialogClassListBox = 0x0083;

// A template field that is absent, a number (ordinal) or a string.
struct NameOrOrdinal {
  std::optional<WORD> ordinal;
  std::u16string name;  // when ordinal is empty; empty text for an absent field

  bool operator==(const NameOrOrdinal&) const = default;
};

struct DialogFont {
  WORD pointSize = 0;
  WORD weight = 0;
  bool italic = false;
  BYTE charset = 0;
  std::u16string face;
};

// One control; x, y, cx, cy in dialog units.
struct DialogControl {
  DWORD id = 0;
  NameOrOrdinal windowClass;
  NameOrOrdinal text;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  NameOrOrdinal menu;
  NameOrOrdinal windowClass;
  std::u16string caption;
  std::optional<DialogFont> font;       // present when the style has DS_SETFONT
  std::vector<DialogControl> controls;  // in template order, which is tab order
};

// Parses the bytes of a dialog resource. Only extended templates are accepted.
ResourceResult<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes);
// Finds dialog id in the module and parses it.
ResourceResult<DialogTemplate> ReadDialogTemplate(HINSTANCE module, WORD id);
