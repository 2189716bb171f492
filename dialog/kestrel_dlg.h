// The main dialog: the tool's one window. It owns every piece of test state: the candidate
// records, the times, the result code, the log path, the server entries, the ICE server list and
// all of the kit's objects.
//
// Thread affinity: created, run and destroyed on the UI thread. The kit's signaling thread
// reaches it only through the application's main-window pointer: it appends to m_records,
// m_laterRecords and m_serverOutcomes, writes m_endTime and m_resultCode and evaluates a run (never
// while a start runs on the UI thread: Start test stays disabled from a successful start until the
// run has been evaluated).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialog/kit_observers.h"
#include "platform/afx/dialog.h"
#include "platform/afx/gdi.h"
#include "platform/kit/ice_candidate.h"
#include "platform/kit/media_constraints.h"
#include "platform/kit/media_stream.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/ref_count.h"
#include "probe/candidate_record.h"

class KestrelAboutBox;

// Private messages (1109 and 1110): WM_KESTREL_TEST_DONE reports the end of a test (or a failed
// start), WM_KESTREL_TEST_START starts a test.
constexpr UINT WM_KESTREL_TEST_DONE = WM_USER + 85;
constexpr UINT WM_KESTREL_TEST_START = WM_USER + 86;

class CKestrelDlg : public CDialogEx {
 public:
  CKestrelDlg();
  ~CKestrelDlg() override;

  BOOL OnInitDialog() override;
  // The Start test action: button 1000 and the dialog's OK command.
  void OnOK() override;

  // Message handlers.
  LRESULT OnTestStart(WPARAM, LPARAM);
  LRESULT OnTestDone(WPARAM, LPARAM);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnAbout();
  void OnShowPassword();
  void OnShowLog();

  // Start-up steps.
  bool ApplyCommandLine();
  bool EnsureFactory();
  void SetResultListFont();

  // A test run: start, offer, intake and evaluation.
  int StartTest();
  bool AddLocalStream();
  void OnOfferCreated(webrtc::SessionDescriptionInterface* desc);
  void EvaluateResults();
  bool HasStunServer() const;
  bool HasTurnServer() const;

  std::vector<CandidateRecord> m_records;
  // The candidates of the other components (not shown in the table): the evaluation reads them
  // when the first component has no candidate of a kind (kept like m_records).
  std::vector<CandidateRecord> m_laterRecords;
  // What each ICE server did in the current run, as the kit reported it (kept like m_records).
  std::vector<kit::ice::ServerOutcome> m_serverOutcomes;
  std::int64_t m_startTime = 0;
  std::int64_t m_endTime = 0;
  CFont m_listFont;
  LOGFONTW m_listLogFont{};
  int m_resultCode = 0;
  CString m_logPath;
  KestrelAboutBox* m_aboutBox = nullptr;
  WCHAR m_passwordChar = 0;
  HICON m_hIcon = nullptr;
  CString m_stunUri;
  CString m_turnUri;
  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_factory;
  webrtc::PeerConnectionInterface::IceServers m_iceServers;
  talk_base::scoped_refptr<webrtc::PeerConnectionInterface> m_peerConnection;
  BkPeerConnectionObserver m_pcObserver;
  talk_base::scoped_refptr<talk_base::RefCountedObject<BkCreateSessionDescriptionObserver>>
      m_sdpObserver;
  talk_base::scoped_refptr<webrtc::MediaStreamInterface> m_localStream;
  talk_base::scoped_refptr<webrtc::AudioTrackInterface> m_audioTrack;
  std::string m_audioLabel;
  std::string m_streamLabel;
  webrtc::FakeConstraints m_constraints;
  webrtc::SessionDescriptionInterface* m_pendingOffer = nullptr;
  std::map<std::string, talk_base::scoped_refptr<webrtc::MediaStreamInterface>> m_streams;

  DECLARE_MESSAGE_MAP()

 private:
  void SetStatusText(const WCHAR* text);
  void EnableStartTest(bool enable);
  void ReleaseKitObjects();
};
