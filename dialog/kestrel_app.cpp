#include "dialog/kestrel_app.h"

#include "dialog/kestrel_dlg.h"
#include "dialog/signal_handling.h"
#include "platform/kit/ice/log_sink.h"
#include "probe/log_file.h"
#include "probe/log_value.h"

CKestrelApp theApp;

BEGIN_MESSAGE_MAP(CKestrelApp, CWinApp)
END_MESSAGE_MAP()

CKestrelApp::CKestrelApp() = default;

// The log stays open until the process ends, so that the terminating line is kept.
CKestrelApp::~CKestrelApp() {
  CloseLog();
}

void CKestrelApp::TakeCommandLine(int argc, char** argv) {
  SetArguments(argc, argv);
  CKestrelCommandLineInfo scrubOnly;  // its values are dropped: InitInstance parses for real
  ParseCommandLine(scrubOnly);
}

namespace {

// The kit's warnings (sockets it could not open, say) go to the log, one line each.
void LogKitWarning(const std::string& line) {
  LogPrintf("%s\n\r", LogValue(line).c_str());
}

}  // namespace

BOOL CKestrelApp::InitInstance() {
  kit::ice::SetLogSink(&LogKitWarning);
  // There are no common controls to register and no restart manager on this system.
  CWinApp::InitInstance();
  ParseCommandLine(m_cmdInfo);
  StartSignalHandling(*this);
  CKestrelDlg dialog;
  m_pMainWnd = &dialog;
  // Whichever way the dialog ends, the exit code is what WM_KESTREL_TEST_DONE last copied.
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

int CKestrelApp::ExitInstance() {
  // The dialog and the kit's threads are gone: a signal caught until now decides the end.
  EndSignalHandling(*this);
  CWinApp::ExitInstance();
  return m_signalExitCode != 0 ? m_signalExitCode : m_exitCode;
}
