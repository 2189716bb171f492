// The candidate intake on the kit's signaling thread: every candidate with a text is logged; those
// of component 1 are kept as the records of the table, the others apart (the evaluation reads them
// when the first component has no candidate of a kind).
#include <gtest/gtest.h>

#include <optional>

#include "tests/dialog/app_harness.h"
#include "tests/dialog/fake_candidate.h"

namespace {

struct Arrival {
  int component;
  std::optional<std::string> sdp;  // none: the kit has no text for it
};

TEST(CandidateIntake, LogsEveryTextAndKeepsComponentOneOnly) {
  const Arrival arrivals[] = {
      {.component = 1, .sdp = "candidate:1 1 udp 2122260223 192.0.2.7 5000 typ host"},
      {.component = 2, .sdp = "candidate:1 2 udp 2122260222 192.0.2.7 5001 typ host"},
      {.component = 0, .sdp = "candidate:1 0 udp 2122260221 192.0.2.7 5002 typ host"},
      {.component = 1, .sdp = std::nullopt},
      {.component = 1, .sdp = "candidate:2 1 udp 2122260223 192.0.2.8 5003 typ host"},
  };
  std::vector<std::string> kept;
  std::vector<std::string> keptApart;
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    for (const Arrival& arrival : arrivals) {
      harness::FakeCandidate candidate(arrival.component, arrival.sdp);
      dialog.m_factory->signaling_thread()->Invoke(
          [&] { dialog.m_pcObserver.OnICECandidate(&candidate); });
    }
    for (const CandidateRecord& record : dialog.m_records) {
      kept.push_back(record.m_sdp);
    }
    for (const CandidateRecord& record : dialog.m_laterRecords) {
      keptApart.push_back(record.m_sdp);
    }
  });
  EXPECT_EQ(kept, (std::vector<std::string>{*arrivals[0].sdp, *arrivals[4].sdp}));
  EXPECT_EQ(keptApart, (std::vector<std::string>{*arrivals[1].sdp, *arrivals[2].sdp}));
  std::string logged;
  for (const Arrival& arrival : arrivals) {
    if (arrival.sdp) {
      logged += "PeerConnectionObserver: OnICECandidate: " + *arrival.sdp + "\r\n\r";
    }
  }
  EXPECT_EQ(run.log.substr(run.log.size() - std::min(run.log.size(), logged.size())), logged);
}

}  // namespace
