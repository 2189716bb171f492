#include <iterator>

#include "dialog/kestrel_app.h"

bool CKestrelApp::CKestrelCommandLineInfo::TakeExpectedValue(const WCHAR* param) {
  // Tested in this order; at most one of the flags is ever set.
  struct Expected {
    bool& expect;
    CString& value;
  };
  Expected order[] = {{m_expectStunUrl, m_stunUrl},
                      {m_expectLogFile, m_logFile},
                      {m_expectTurnUrl, m_turnUrl},
                      {m_expectTurnUser, m_turnUser},
                      {m_expectTurnPassword, m_turnPassword}};
  for (Expected& slot : order) {
    if (slot.expect) {
      slot.expect = false;
      slot.value = CString(param);
      if (&slot.value == &m_turnPassword) {
        ScrubCurrentParam();
      }
      return true;
    }
  }
  return false;
}

void CKestrelApp::CKestrelCommandLineInfo::ParseParam(const WCHAR* param, BOOL flag, BOOL) {
  // A value is stored exactly as given, a leading "-" or "/" included.
  if (TakeExpectedValue(param)) {
    return;
  }
  // An option word may carry one leading "-" or "/".
  CString word(flag ? param + 1 : param);
  struct Option {
    const WCHAR* word;
    bool& flag;
  };
  Option options[] = {{u"stunurl", m_expectStunUrl},  {u"turnurl", m_expectTurnUrl},
                      {u"turnusr", m_expectTurnUser}, {u"turnpw", m_expectTurnPassword},
                      {u"autoexit", m_autoExit},      {u"logfile", m_expectLogFile}};
  for (Option& option : options) {
    if (word == option.word) {
      option.flag = true;
      return;
    }
  }
  m_unknownParam = true;
}
