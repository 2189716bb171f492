#include "dialog/kestrel_dlg.h"
#include "platform/afx/ui_thread.h"

#include "about/kestrel_about_box.h"
#include "dialog/kestrel_app.h"
#include "dialog/signal_handling.h"
#include "kitext/free_global_random_generator.h"
#include "probe/log_file.h"
#include "res/resource.h"

BEGIN_MESSAGE_MAP(CKestrelDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_START_TEST, &CKestrelDlg::OnOK)
ON_BN_CLICKED(IDC_ABOUT, &CKestrelDlg::OnAbout)
ON_BN_CLICKED(IDC_SHOW_PASSWORD, &CKestrelDlg::OnShowPassword)
ON_BN_CLICKED(IDC_SHOW_LOG, &CKestrelDlg::OnShowLog)
ON_MESSAGE(WM_KESTREL_TEST_DONE, &CKestrelDlg::OnTestDone)
ON_MESSAGE(WM_KESTREL_TEST_START, &CKestrelDlg::OnTestStart)
END_MESSAGE_MAP()

CKestrelDlg::CKestrelDlg() : CDialogEx(IDD_KESTREL_DIALOG) {
  m_hIcon = LoadIconW(IDR_MAINFRAME);
}

CKestrelDlg::~CKestrelDlg() {
  ReleaseKitObjects();
  FreeGlobalRandomGenerator();
  // The last About box, shown or hidden, goes with the dialog rather than outliving it.
  delete m_aboutBox;
  m_aboutBox = nullptr;
}

// Releases the kit's objects in a fixed order: the connection is closed before its records are
// cleared, so no callback of the kit's threads still writes them; the factory goes last.
void CKestrelDlg::ReleaseKitObjects() {
  m_audioTrack = nullptr;
  m_localStream = nullptr;
  m_streams.clear();
  m_sdpObserver = nullptr;
  if (m_peerConnection) {
    m_peerConnection->Close();
    m_peerConnection = nullptr;
  }
  m_records.clear();
  m_laterRecords.clear();
  m_serverOutcomes.clear();
  m_factory = nullptr;
}

void CKestrelDlg::OnOK() {
  AFX_ASSERT_UI_THREAD();
  CWnd* startButton = GetDlgItem(IDC_START_TEST);
  if (startButton == nullptr || !startButton->IsWindowEnabled()) {
    return;
  }
  WatchRun(theApp);
  m_resultCode = StartTest();
  if (m_resultCode != 0) {
    SendMessage(WM_KESTREL_TEST_DONE);
  }
}

LRESULT CKestrelDlg::OnTestStart(WPARAM, LPARAM) {
  OnOK();
  return 0;
}

LRESULT CKestrelDlg::OnTestDone(WPARAM, LPARAM) {
  AFX_ASSERT_UI_THREAD();
  theApp.m_exitCode = m_resultCode;
  if (theApp.m_cmdInfo.m_autoExit || theApp.m_cmdInfo.m_unknownParam) {
    LogPrintf("Terminating (RC = 0x%x, %d(d))\n\r", m_resultCode, m_resultCode);
    // The base class's OK action ends the dialog; the override would start a test.
    CDialogEx::OnOK();
  }
  // A verdict (or a failed start) reaches the file now, even if the process is killed later.
  FlushLog();
  return 0;
}

void CKestrelDlg::SetStatusText(const WCHAR* text) {
  SetDlgItemText(IDC_STATUS_TEXT, text);
}

void CKestrelDlg::EnableStartTest(bool enable) {
  if (CWnd* startButton = GetDlgItem(IDC_START_TEST)) {
    startButton->EnableWindow(enable ? TRUE : FALSE);
  }
}
