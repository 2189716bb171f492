#include <cstring>

#include "about/version_text.h"
#include "dialog/kestrel_app.h"
#include "dialog/kestrel_dlg.h"
#include "platform/afx/ui_thread.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/ssl.h"
#include "platform/win32/descriptors.h"
#include "probe/log_file.h"
#include "res/resource.h"

BOOL CKestrelDlg::OnInitDialog() {
  AFX_ASSERT_UI_THREAD();
  CDialogEx::OnInitDialog();
  m_aboutBox = nullptr;
  m_passwordChar = 0;
  m_pendingOffer = nullptr;
  m_sdpObserver = nullptr;
  m_resultCode = 0;

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  bool valuesCame = ApplyCommandLine();
  OpenLogAtStartup(m_logPath);
  WriteLogPreamble(GetFileVersionText(), m_logPath);

  if (theApp.m_cmdInfo.m_unknownParam) {
    LogPrintf("Unknown/wrong command line parameter, test not started\n\r");
    m_resultCode = 12;
    SendMessage(WM_KESTREL_TEST_DONE);
  }
  if (m_resultCode != 0) {
    SetStatusText(u"Please enter a STUN and/or a TURN server for testing");
  } else if (!EnsureFactory()) {
    SetStatusText(u"FATAL: PeerConnectionFactory creation error");
    LogPrintf("OnInitDialog PeerConnection creation failed\n\r");
    m_resultCode = 11;
    SendMessage(WM_KESTREL_TEST_DONE);
  } else if (talk_base::InitializeSSL(nullptr) && talk_base::InitializeSSLThread()) {
    SetStatusText(u"Please enter a STUN and/or a TURN server for testing");
  } else {
    SetStatusText(u"FATAL: SSL / NSS random generator error");
    LogPrintf("OnInitDialog SSL/NSS random generator creation failed\n\r");
    m_resultCode = 11;
    SendMessage(WM_KESTREL_TEST_DONE);
  }

  SetResultListFont();
  // Without a display nobody can fill in the fields: with autoexit the start is made at once,
  // and with no server it ends the program with its code (12) and log lines.
  const bool nobodyToWaitFor = theApp.m_cmdInfo.m_autoExit && IsHeadless();
  if ((valuesCame || nobodyToWaitFor) && m_resultCode == 0) {
    SendMessage(WM_KESTREL_TEST_START);
  }
  return TRUE;
}

bool CKestrelDlg::ApplyCommandLine() {
  const CKestrelApp::CKestrelCommandLineInfo& info = theApp.m_cmdInfo;
  struct Field {
    const CString& value;
    int id;
  };
  const Field fields[] = {{info.m_stunUrl, IDC_STUN_SERVER},
                          {info.m_turnUrl, IDC_TURN_SERVER},
                          {info.m_turnUser, IDC_TURN_USERNAME},
                          {info.m_turnPassword, IDC_TURN_PASSWORD}};
  bool valuesCame = false;
  for (const Field& field : fields) {
    if (!field.value.IsEmpty()) {
      SetDlgItemText(field.id, field.value);
      valuesCame = true;
    }
  }
  if (!info.m_logFile.IsEmpty()) {
    m_logPath = info.m_logFile;
  }
  return valuesCame;
}

namespace {

// The kit's threads and the GUI toolkit's own threads each need descriptors for their event
// loops, and GLib aborts the whole process when one cannot get them. With fewer free descriptors
// than this when the kit would start, the program does not start it (measured under `ulimit -n`:
// with 2 free some starts aborted, with 3 none did; 8 leaves more than twice that).
constexpr long kDescriptorsToStart = 8;

// True when enough descriptors are free to start the kit; logs why not otherwise.
bool EnoughDescriptorsToStart() {
  const long free = FreeDescriptors();
  if (free < 0 || free >= kDescriptorsToStart) {
    return true;
  }
  LogPrintf("Too few file descriptors: %ld free, at least %ld needed\n\r", free,
            kDescriptorsToStart);
  return false;
}

}  // namespace

bool CKestrelDlg::EnsureFactory() {
  if (!m_factory) {
    if (!EnoughDescriptorsToStart()) {
      return false;
    }
    m_factory = webrtc::CreatePeerConnectionFactory();
  }
  return m_factory != nullptr;
}

void CKestrelDlg::SetResultListFont() {
  std::memset(&m_listLogFont, 0, sizeof(m_listLogFont));
  m_listLogFont.lfHeight = 14;
  const char16_t face[] = u"Consolas";
  std::memcpy(m_listLogFont.lfFaceName, face, sizeof(face));
  m_listFont.Attach(CreateFontIndirectW(&m_listLogFont));
  if (CWnd* list = GetDlgItem(IDC_RESULT_LIST)) {
    list->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_listFont.GetSafeHandle()), 1);
  }
}

void CKestrelDlg::OnPaint() {
  if (!IsIconic()) {
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);
  int iconWidth = GetSystemMetrics(SM_CXICON);
  int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  int x = (rect.Width() - iconWidth + 1) / 2;
  int y = (rect.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CKestrelDlg::OnQueryDragIcon() {
  return m_hIcon;
}
