// The application object and the command line.
//
// One CWinApp-derived object exists, in static storage. AfxWinMain runs it: the Qt application,
// InitInstance, ExitInstance, whose result is the process exit code.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/afx/cstring.h"
#include "platform/afx/message_map.h"

class CWnd;

// Receives the command line's parameters one at a time.
class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  // param is the parameter exactly as given; flag says whether it begins with "-" or "/";
  // last whether it is the last parameter. (Values keep a leading "-" or "/": on this system
  // "/" begins every absolute path and a password may begin with "-".)
  virtual void ParseParam(const WCHAR* param, BOOL flag, BOOL last);

 protected:
  // Overwrites the parameter being parsed where it stands in the process's own argument memory
  // (what /proc/PID/cmdline shows), so that a secret given on the command line does not stay
  // visible in the process list. The parser reads a private copy, which keeps the value.
  void ScrubCurrentParam();

 private:
  friend class CWinApp;
  char* m_currentArg = nullptr;  // the parameter's bytes in the argument memory
};

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // Hands every command-line parameter (not the program name) to info, in order.
  void ParseCommandLine(CCommandLineInfo& info);

  // Read on the kit's threads, written on the UI thread.
  std::atomic<CWnd*> m_pMainWnd{nullptr};

  // Takes the process's arguments (all but the program name): keeps a private copy of each for
  // ParseCommandLine, and where each stands in argv, which the parser's scrub overwrites. Called
  // first thing in main (and by tests); argv must outlive the application object's use of it.
  void SetArguments(int argc, char** argv);

  virtual const afx::MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
  static const afx::MessageMap* GetThisMessageMap();

 private:
  std::vector<std::string> m_args;  // private copies of the parameters
  std::vector<char*> m_argMemory;   // where each stands in the argument memory
};

// The application object, from any thread.
CWinApp* AfxGetApp();

// Runs the application object, whose arguments main has set: returns the process exit code.
// argv gives the Qt application its program name.
int AfxWinMain(int argc, char** argv);

// Chooses Qt's platform before the QApplication exists: offscreen when there is no display,
// so that the tool runs headless on servers and in scripts.
void ChooseQtPlatform();
// Whether the program runs on Qt's offscreen platform: no window is shown, no user can answer.
bool IsHeadless();
