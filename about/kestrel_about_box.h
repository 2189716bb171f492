// The About box: a modeless dialog with the version line, the description, a link to the
// product page and the licences of the components the program uses. UI thread only.
#pragma once

#include "platform/afx/dialog.h"

class KestrelAboutBox : public CDialogEx {
 public:
  KestrelAboutBox();
  ~KestrelAboutBox() override;
  BOOL OnInitDialog() override;

  DECLARE_MESSAGE_MAP()
};

// "Kestrel, Version <file version>, <copyright notice>": the same words as the log's first line.
CString MakeVersionLine();
