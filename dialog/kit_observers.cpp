#include "dialog/kit_observers.h"
#include "platform/afx/ui_thread.h"

#include <ctime>

#include "dialog/kestrel_app.h"
#include "dialog/kestrel_dlg.h"
#include "probe/log_file.h"
#include "probe/log_value.h"
#include "res/resource.h"

namespace {

// The dialog while its window exists; null once it is gone.
CKestrelDlg* FindDialog() {
  CWinApp* app = AfxGetApp();
  return app ? static_cast<CKestrelDlg*>(app->m_pMainWnd.load()) : nullptr;
}

// Ends the current run once: the end time, the evaluation, and WM_KESTREL_TEST_DONE. A run that has
// been evaluated already is left alone.
void FinishRun(CKestrelDlg& dialog) {
  if (dialog.m_endTime != 0) {
    return;
  }
  dialog.SetDlgItemText(IDC_STATUS_TEXT, u"ICE gathering complete");
  dialog.m_endTime = static_cast<std::int64_t>(std::time(nullptr));
  dialog.EvaluateResults();
  // A send to a window that is gone does nothing.
  dialog.SendMessage(WM_KESTREL_TEST_DONE);
}

// Without an offer, or when it cannot be set, no candidates will come and gathering never
// completes: the run ends here instead, so that it is evaluated and autoexit never waits forever.
void FinishRunWithoutGathering() {
  if (CKestrelDlg* dialog = FindDialog()) {
    FinishRun(*dialog);
  }
}

}  // namespace

void BkPeerConnectionObserver::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  CKestrelDlg* dialog = FindDialog();
  if (dialog == nullptr) {
    return;
  }
  if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete) {
    LogPrintf("PeerConnectionObserver:OnIceGatheringChange: ICE gathering complete\n\r");
    FinishRun(*dialog);
  } else if (state == webrtc::PeerConnectionInterface::kIceGatheringGathering) {
    dialog->SetDlgItemText(IDC_STATUS_TEXT, u"ICE gathering in progress");
    LogPrintf("PeerConnectionObserver:OnIceGatheringChange: ICE gathering in progress\n\r");
  }
}

void BkPeerConnectionObserver::OnICECandidate(const webrtc::IceCandidateInterface* candidate) {
  CKestrelDlg* dialog = FindDialog();
  if (dialog == nullptr) {
    return;
  }
  std::string sdp;
  if (!candidate->ToString(&sdp)) {
    return;
  }
  LogPrintf("PeerConnectionObserver: OnICECandidate: %s\n\r", LogValue(sdp).c_str());
  const cricket::Candidate& kitCandidate = candidate->candidate();
  (kitCandidate.component() == 1 ? dialog->m_records : dialog->m_laterRecords)
      .push_back(MakeCandidateRecord(sdp, kitCandidate));
}

// Kept for the evaluation, which judges each server from what it did.
void BkPeerConnectionObserver::OnIceServerOutcome(const kit::ice::ServerOutcome& outcome) {
  if (CKestrelDlg* dialog = FindDialog()) {
    dialog->m_serverOutcomes.push_back(outcome);
  }
}

void BkCreateSessionDescriptionObserver::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  if (CKestrelDlg* dialog = FindDialog()) {
    dialog->OnOfferCreated(desc);
  } else {
    // Nobody takes the offer over: free it here rather than leak it.
    delete desc;
  }
}

void BkCreateSessionDescriptionObserver::OnFailure(const std::string& error) {
  LogPrintf("CreateSessionDescriptionObserver OnFailure: %s\n\r", LogValue(error).c_str());
  FinishRunWithoutGathering();
}

void BkSetSessionDescriptionObserver::OnFailure(const std::string& error) {
  LogPrintf("SetSessionDescriptionObserver OnFailure %s\n\r", LogValue(error).c_str());
  FinishRunWithoutGathering();
}

void CKestrelDlg::OnOfferCreated(webrtc::SessionDescriptionInterface* desc) {
  AFX_ASSERT_NOT_UI_THREAD();
  m_pendingOffer = desc;
  auto* observer = new talk_base::RefCountedObject<BkSetSessionDescriptionObserver>();
  if (m_peerConnection) {
    m_peerConnection->SetLocalDescription(observer, m_pendingOffer);
  }
}
