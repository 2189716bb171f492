// A dialog template of the program's resources, made ready for Qt: the window's caption,
// styles, font and pixel size, and every control in template order with its pixel geometry.
// Thread affinity: the UI thread (it makes Qt fonts and measures them).
#pragma once

#include <QFont>
#include <QSize>
#include <optional>
#include <vector>

#include "platform/afx/controls.h"

namespace afx {

struct DialogLayout {
  CString caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  QFont font;
  QSize size;
  std::vector<ControlLayout> controls;
};

// Reads template templateId from the program's resources; nullopt when it is missing or
// malformed. Dialog units become pixels from the dialog font's average character width and
// height, as Windows converts them.
std::optional<DialogLayout> LoadDialogLayout(UINT templateId);

// The Qt font for a face name of the resources: "MS Shell Dlg" and other dialog faces map to
// DejaVu Sans or Liberation Sans, "Consolas" to the first available monospaced face.
QFont MapFont(const CString& faceName, int pixelHeight, int weight, bool italic);

}  // namespace afx
