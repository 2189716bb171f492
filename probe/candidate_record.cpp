#include "probe/candidate_record.h"

CandidateRecord MakeCandidateRecord(const std::string& sdp, const cricket::Candidate& candidate) {
  CandidateRecord record;
  record.m_sdp = sdp;
  record.m_candidate = candidate;
  record.m_protocol = candidate.protocol();
  record.m_networkName = candidate.network_name();
  record.m_type = candidate.type();
  if (record.m_type == "local") {
    record.m_localAddress = candidate.address().ToString();
    record.m_localPort = candidate.address().port();
  } else {
    record.m_externalAddress = candidate.address().ToString();
    record.m_externalPort = candidate.address().port();
    record.m_localAddress = candidate.related_address().ToString();
    record.m_localPort = candidate.related_address().port();
  }
  return record;
}
