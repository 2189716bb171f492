#include "platform/win32/dialog_template.h"

#include "platform/win32/byte_reader.h"
#include "platform/win32/window_styles.h"

namespace {

constexpr WORD kExtendedVersion = 1;
constexpr WORD kExtendedSignature = 0xFFFF;

bool ReadNameOrOrdinal(ByteReader& reader, NameOrOrdinal& field) {
  const std::size_t start = reader.offset();
  WORD first = 0;
  if (!reader.ReadWord(first)) {
    return false;
  }
  field = {};
  if (first == 0) {
    return true;
  }
  if (first == 0xFFFF) {
    WORD ordinal = 0;
    field.ordinal = ordinal;
    return reader.ReadWord(*field.ordinal);
  }
  return reader.Seek(start) && reader.ReadString(field.name);
}

bool ReadRectangle(ByteReader& reader, short& x, short& y, short& cx, short& cy) {
  return reader.ReadShort(x) && reader.ReadShort(y) && reader.ReadShort(cx) && reader.ReadShort(cy);
}

bool ReadFont(ByteReader& reader, DialogFont& font) {
  BYTE italic = 0;
  bool ok = reader.ReadWord(font.pointSize) && reader.ReadWord(font.weight) &&
            reader.ReadByte(italic) && reader.ReadByte(font.charset) &&
            reader.ReadString(font.face);
  font.italic = italic != 0;
  return ok;
}

// The fixed header, menu, class, caption and font; returns the number of controls.
bool ReadHeader(ByteReader& reader, DialogTemplate& dialog, WORD& count) {
  if (!reader.ReadDword(dialog.helpId) || !reader.ReadDword(dialog.exStyle) ||
      !reader.ReadDword(dialog.style) || !reader.ReadWord(count) ||
      !ReadRectangle(reader, dialog.x, dialog.y, dialog.cx, dialog.cy) ||
      !ReadNameOrOrdinal(reader, dialog.menu) || !ReadNameOrOrdinal(reader, dialog.windowClass) ||
      !reader.ReadString(dialog.caption)) {
    return false;
  }
  if ((dialog.style & DS_SETFONT) == 0) {
    return true;
  }
  dialog.font.emplace();
  return ReadFont(reader, *dialog.font);
}

// One control, starting on a 4-byte boundary; its creation data is skipped.
bool ReadControl(ByteReader& reader, DialogControl& control) {
  WORD extraCount = 0;
  return reader.AlignTo4() && reader.ReadDword(control.helpId) &&
         reader.ReadDword(control.exStyle) && reader.ReadDword(control.style) &&
         ReadRectangle(reader, control.x, control.y, control.cx, control.cy) &&
         reader.ReadDword(control.id) && ReadNameOrOrdinal(reader, control.windowClass) &&
         ReadNameOrOrdinal(reader, control.text) && reader.ReadWord(extraCount) &&
         reader.Skip(extraCount);
}

}  // namespace

ResourceResult<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes) {
  ByteReader reader(bytes);
  WORD version = 0;
  WORD signature = 0;
  if (!reader.ReadWord(version) || !reader.ReadWord(signature) || version != kExtendedVersion ||
      signature != kExtendedSignature) {
    return MalformedResource("not an extended dialog template");
  }
  DialogTemplate dialog;
  WORD count = 0;
  if (!ReadHeader(reader, dialog, count)) {
    return MalformedResource("dialog template header is truncated");
  }
  for (WORD i = 0; i < count; ++i) {
    DialogControl control;
    if (!ReadControl(reader, control)) {
      return MalformedResource("dialog control " + std::to_string(i) + " is truncated");
    }
    dialog.controls.push_back(std::move(control));
  }
  return dialog;
}

ResourceResult<DialogTemplate> ReadDialogTemplate(HINSTANCE module, WORD id) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
  if (resource == nullptr) {
    return ResourceNotFound("no dialog " + std::to_string(id));
  }
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return ParseDialogTemplate({bytes, SizeofResource(module, resource)});
}
