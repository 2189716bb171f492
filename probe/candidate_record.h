// One kept candidate of a test run: its SDP text, the kit's candidate, and the texts the
// evaluation reads (type, interface name, local and external address).
// Thread affinity: a value, used by one thread at a time; the dialog makes them on the kit's
// signaling thread (dialog/kestrel_dlg.h says which thread touches its records when).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kit/candidate.h"

struct CandidateRecord {
  std::string m_sdp;
  cricket::Candidate m_candidate;
  std::string m_type;
  std::string m_protocol;
  std::string m_networkName;
  std::string m_localAddress;
  std::uint16_t m_localPort = 0;
  std::string m_externalAddress;
  std::uint16_t m_externalPort = 0;
};

// Builds the record of a candidate (of any component): a host ("local") candidate's own address is
// its local address; any other type's own address is its external address and its related
// address the local one.
CandidateRecord MakeCandidateRecord(const std::string& sdp, const cricket::Candidate& candidate);
