// The application object: parses the command line, runs the main dialog modally and returns the
// exit code that the dialog left behind.
//
// Thread affinity: the UI thread (main's own): TakeCommandLine in main before the GUI toolkit
// starts, InitInstance and ExitInstance from AfxWinMain. The kit's threads read only m_pMainWnd
// (atomic); m_exitCode and m_cmdInfo are read and written on the UI thread.
#pragma once

#include "platform/afx/win_app.h"

class CKestrelApp : public CWinApp {
 public:
  // The command line's options: values and flags that the dialog takes over at start-up.
  class CKestrelCommandLineInfo : public CCommandLineInfo {
   public:
    ~CKestrelCommandLineInfo() override = default;
    void ParseParam(const WCHAR* param, BOOL flag, BOOL last) override;

    CString m_stunUrl;
    bool m_expectStunUrl = false;
    CString m_turnUrl;
    bool m_expectTurnUrl = false;
    CString m_turnUser;
    bool m_expectTurnUser = false;
    CString m_turnPassword;
    bool m_expectTurnPassword = false;
    CString m_logFile;
    bool m_expectLogFile = false;
    bool m_autoExit = false;
    bool m_unknownParam = false;

   private:
    bool TakeExpectedValue(const WCHAR* param);
  };

  CKestrelApp();
  ~CKestrelApp() override;

  // Takes the process's arguments and at once overwrites the turnpw value in argv, by the same
  // parse (and scrub) that InitInstance runs later on the private copies.
  void TakeCommandLine(int argc, char** argv);

  BOOL InitInstance() override;
  int ExitInstance() override;

  int m_exitCode = 0;
  // 128 + the number of the signal that ended the program (dialog/signal_handling.h); 0: none.
  // When set, it is the exit code.
  int m_signalExitCode = 0;
  CKestrelCommandLineInfo m_cmdInfo;

  DECLARE_MESSAGE_MAP()
};

extern CKestrelApp theApp;
