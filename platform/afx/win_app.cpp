#include "platform/afx/win_app.h"

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/afx/ui_thread.h"
#include "platform/win32/text_conversion.h"

namespace {
CWinApp* g_app = nullptr;
}

void CCommandLineInfo::ParseParam(const WCHAR*, BOOL, BOOL) {}

void CCommandLineInfo::ScrubCurrentParam() {
  if (m_currentArg != nullptr) {
    std::memset(m_currentArg, 'x', std::strlen(m_currentArg));
  }
}

CWinApp::CWinApp() {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) {
    g_app = nullptr;
  }
}

const afx::MessageMap* CWinApp::GetThisMessageMap() {
  static const afx::MessageMap map{nullptr, {}};
  return &map;
}

void CWinApp::SetArguments(int argc, char** argv) {
  m_argMemory.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  m_args.assign(m_argMemory.begin(), m_argMemory.end());
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  for (size_t i = 0; i < m_args.size(); ++i) {
    const std::string& arg = m_args[i];
    // Bytes that are no UTF-8 are kept as lone surrogates, so a value keeps every byte.
    std::u16string param = BytesToUtf16(arg);
    BOOL flag = (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) ? TRUE : FALSE;
    BOOL last = (i + 1 == m_args.size()) ? TRUE : FALSE;
    info.m_currentArg = m_argMemory[i];
    info.ParseParam(param.c_str(), flag, last);
    info.m_currentArg = nullptr;
  }
}

CWinApp* AfxGetApp() {
  return g_app;
}

void ChooseQtPlatform() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) {
    return;
  }
  bool haveDisplay = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  setenv("QT_QPA_PLATFORM", haveDisplay ? "xcb;offscreen" : "offscreen", 1);
}

bool IsHeadless() {
  return QGuiApplication::platformName() == QLatin1String("offscreen");
}

int AfxWinMain(int /*argc*/, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) {
    return 1;
  }
  ChooseQtPlatform();
  // Qt sees only the program name: every parameter is the tool's own.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  int exitCode = 0;
  {
    QApplication qtApp(qtArgc, qtArgv);
    // QApplication sets the C locale from the environment; the tool formats in the classic one.
    std::setlocale(LC_ALL, "C");
    afx::InitUiThread();
    app->InitInstance();
    exitCode = app->ExitInstance();
    afx::ShutdownUiThread();
  }
  return exitCode;
}
