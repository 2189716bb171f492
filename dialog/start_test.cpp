// Starting a test run: log header, server entries, ICE server list with the time-limited TURN
// credentials, a new peer connection with the local audio stream, and the offer request.
// UI thread only.

#include <ctime>
#include <new>

#include "dialog/kestrel_dlg.h"
#include "platform/afx/ui_thread.h"
#include "platform/kit/ice_server_uri.h"
#include "platform/win32/to_utf8.h"
#include "probe/log_file.h"
#include "probe/log_value.h"
#include "probe/server_entry.h"
#include "probe/turn_credentials.h"
#include "res/resource.h"

namespace {

// Reads a server field, validates it and writes its normal form back into the field.
int ValidateField(CKestrelDlg& dialog, int fieldId, const WCHAR* prefix, CString* output) {
  CString text;
  dialog.GetDlgItemText(fieldId, text);
  int result = ValidateServerEntry(text, prefix, output);
  if (result == 0) {
    dialog.SetDlgItemText(fieldId, *output);
  } else {
    output->Empty();
  }
  return result;
}

// Names in the log each server address that the kit cannot read, the reason it made no
// connection.
void LogRefusedServers(const webrtc::PeerConnectionInterface::IceServers& servers) {
  for (const auto& server : servers) {
    if (!webrtc::ParseIceServerUri(server.uri)) {
      LogPrintf("The kit cannot read the server address %s\n\r", LogValue(server.uri).c_str());
    }
  }
}

}  // namespace

int CKestrelDlg::StartTest() {
  AFX_ASSERT_UI_THREAD();
  ReopenLogForAppend(m_logPath);
  m_startTime = static_cast<std::int64_t>(std::time(nullptr));
  m_endTime = 0;
  WriteRunHeader(m_startTime);

  if (ValidateField(*this, IDC_STUN_SERVER, u"stun:", &m_stunUri) == 1) {
    SetStatusText(u"Entered STUN Server is invalid, couldn't start test");
    LogPrintf("Entered STUN Server is invalid, couldn't start test\n\r");
    return 8;
  }
  if (ValidateField(*this, IDC_TURN_SERVER, u"turn:", &m_turnUri) == 1) {
    SetStatusText(u"Entered TURN Server is invalid, couldn't start test");
    LogPrintf("Entered TURN Server is invalid, couldn't start test\n\r");
    return 128;
  }
  EnableStartTest(false);
  m_iceServers.clear();

  if (!m_stunUri.IsEmpty()) {
    webrtc::PeerConnectionInterface::IceServer stun;
    stun.uri = ToUtf8(m_stunUri);
    LogPrintf("STUN server used: %s\n\r", LogValue(stun.uri).c_str());
    m_iceServers.push_back(stun);
  } else {
    LogPrintf("No STUN server specified\n\r");
  }

  if (!m_turnUri.IsEmpty()) {
    webrtc::PeerConnectionInterface::IceServer turn;
    turn.uri = ToUtf8(m_turnUri);
    CString user;
    CString password;
    GetDlgItemText(IDC_TURN_USERNAME, user);
    GetDlgItemText(IDC_TURN_PASSWORD, password);
    if (MakeTurnCredentials(user, password, &turn.username, &turn.password) != 0) {
      SetStatusText(u"Turn Server credentials problem");
      EnableStartTest(true);
      LogPrintf("TURN server local credentials problem\n\r");
      return 64;
    }
    m_iceServers.push_back(turn);
    LogPrintf("TURN server used: %s\n\r", LogValue(turn.uri).c_str());
  } else {
    LogPrintf("No TURN server specified\n\r");
  }

  if (m_iceServers.empty()) {
    SetStatusText(u"Please enter a valid STUN and/or TURN server");
    EnableStartTest(true);
    LogPrintf("No valid Turn/Stun server specified, test not started\n\r");
    return 12;
  }

  if (!m_sdpObserver) {
    m_sdpObserver =
        new (std::nothrow) talk_base::RefCountedObject<BkCreateSessionDescriptionObserver>();
    if (!m_sdpObserver) {
      SetStatusText(u"FATAL: SDP observer couln't be created, test stopped");
      EnableStartTest(true);
      LogPrintf("SDP observer couln't be created, test stopped\n\r");
      return 11;
    }
  }

  if (m_peerConnection) {
    m_peerConnection->Close();
    m_peerConnection = nullptr;
    m_records.clear();
    m_laterRecords.clear();
    m_serverOutcomes.clear();
    m_audioTrack = nullptr;
    m_localStream = nullptr;
    m_streams.clear();
  }

  // A factory that start-up could not make is tried once more; without one the start fails
  // as a connection that cannot be made does.
  if (EnsureFactory()) {
    m_peerConnection =
        m_factory->CreatePeerConnection(m_iceServers, &m_constraints, nullptr, &m_pcObserver);
  }
  if (!m_peerConnection) {
    LogRefusedServers(m_iceServers);
    SetStatusText(u"Peer Connection couln't be created, test stopped");
    EnableStartTest(true);
    LogPrintf("Peer Connection couln't be created, test stopped\n\r");
    return 11;
  }

  AddLocalStream();
  m_peerConnection->CreateOffer(m_sdpObserver.get(), nullptr);
  SetStatusText(u"STUN Server format ok, starting test");
  return 0;
}
