// The end of a test run: the result table, the verdicts and the result code. Runs on the kit's
// signaling thread; every control is reached through the UI thread.

#include "dialog/kestrel_dlg.h"
#include "platform/afx/ui_thread.h"
#include "platform/win32/text_conversion.h"
#include "probe/evaluation.h"
#include "probe/log_file.h"
#include "res/resource.h"

namespace {

std::vector<std::string> ServerUris(const webrtc::PeerConnectionInterface::IceServers& servers) {
  std::vector<std::string> uris;
  for (const auto& server : servers) {
    uris.push_back(server.uri);
  }
  return uris;
}

}  // namespace

bool CKestrelDlg::HasStunServer() const {
  return HasServerOfKind(ServerUris(m_iceServers), SchemeOf(kit::ice::ServerKind::kStun));
}

bool CKestrelDlg::HasTurnServer() const {
  return HasServerOfKind(ServerUris(m_iceServers), SchemeOf(kit::ice::ServerKind::kTurn));
}

void CKestrelDlg::EvaluateResults() {
  AFX_ASSERT_NOT_UI_THREAD();
  EvaluationReport report = EvaluateRun(m_records, m_serverOutcomes, m_startTime, m_endTime,
                                        ServerUris(m_iceServers), m_laterRecords);
  SendDlgItemMessage(IDC_RESULT_LIST, LB_RESETCONTENT);
  for (const std::string& row : report.listRows) {
    std::u16string wide = Utf8ToUtf16(row);
    SendDlgItemMessage(IDC_RESULT_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  for (const std::string& line : report.logLines) {
    LogPrintf("%s", line.c_str());
  }
  m_resultCode = report.resultCode;
  SetStatusText(report.verdict.c_str());
  EnableStartTest(true);
}
