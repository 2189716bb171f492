#include "about/kestrel_about_box.h"

#include "about/load_res_string.h"
#include "about/version_text.h"
#include "res/maker.h"
#include "res/resource.h"

BEGIN_MESSAGE_MAP(KestrelAboutBox, CDialogEx)
END_MESSAGE_MAP()

KestrelAboutBox::KestrelAboutBox() : CDialogEx(IDD_ABOUTBOX) {}

KestrelAboutBox::~KestrelAboutBox() {
  DestroyWindow();
}

CString MakeVersionLine() {
  return CString(u"Kestrel, Version ") + GetFileVersionText() + u", " + kMakerCopyright;
}

BOOL KestrelAboutBox::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetDlgItemText(IDC_ABOUT_VERSION, MakeVersionLine());
  SetDlgItemText(IDC_ABOUT_DESCRIPTION, LoadResString(IDS_ABOUT_DESCRIPTION));
  SetDlgItemText(IDC_ABOUT_LICENSES, LoadResString(IDS_ABOUT_LICENSES));
  // The taller upper control shows the component list, the lower one the disclaimer.
  SetDlgItemText(IDC_ABOUT_LICENSE_UPPER, LoadResString(IDS_COMPONENT_LICENSES));
  SetDlgItemText(IDC_ABOUT_LICENSE_LOWER, LoadResString(IDS_LICENSE_DISCLAIMER));
  return TRUE;
}
