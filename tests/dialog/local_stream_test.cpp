// The local audio stream of a test run: its labels, what each failure shows and logs, and a stream
// that the connection refuses.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "platform/kit/testing_hooks.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"

namespace {

using kit::testing::Failure;

const std::string kEnd = "\r\n\r";
const std::u16string kStatusBefore = u"status before";

enum class Labels { kUnchanged, kRandom, kDecimal };

struct StreamCase {
  const char* name;
  std::optional<Failure> failure;
  bool failed;  // what AddLocalStream returns
  std::u16string status;
  std::string logged;  // what it wrote to the log, byte for byte
  Labels labels;
  bool streamMade;
  bool streamAdded;  // the connection took it, and m_streams holds it under its label
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class LocalStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LocalStream, LabelsTextsAndStream) {
  const StreamCase& c = GetParam();
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    // A connection of its own, without a run: nothing gathers, nothing else writes the log.
    dialog.m_peerConnection = dialog.m_factory->CreatePeerConnection(
        dialog.m_iceServers, &dialog.m_constraints, nullptr, &dialog.m_pcObserver);
    ASSERT_TRUE(dialog.m_peerConnection != nullptr);
    dialog.m_audioLabel = "audio-before";
    dialog.m_streamLabel = "stream-before";
    dialog.SetDlgItemText(IDC_STATUS_TEXT, kStatusBefore.c_str());
    std::optional<kit::testing::ScopedFailure> failure;
    if (c.failure) {
      failure.emplace(*c.failure);
    }

    EXPECT_EQ(dialog.AddLocalStream(), c.failed);

    EXPECT_EQ(harness::ControlText(dialog, IDC_STATUS_TEXT), c.status);
    const std::string& audio = dialog.m_audioLabel;
    const std::string& stream = dialog.m_streamLabel;
    switch (c.labels) {
      case Labels::kUnchanged:
        EXPECT_EQ(audio, "audio-before");
        EXPECT_EQ(stream, "stream-before");
        break;
      case Labels::kRandom:
        EXPECT_TRUE(std::regex_match(audio, std::regex("audio__[A-Za-z0-9+/]{9}"))) << audio;
        EXPECT_EQ(stream, "stream_" + audio.substr(7));
        break;
      case Labels::kDecimal:
        EXPECT_TRUE(std::regex_match(audio, std::regex("audio__[1-9][0-9]{0,9}"))) << audio;
        EXPECT_EQ(stream, "stream_" + audio.substr(7));
        break;
    }
    EXPECT_EQ(dialog.m_localStream != nullptr, c.streamMade);
    EXPECT_EQ(dialog.m_audioTrack != nullptr, c.streamMade);
    if (c.streamMade) {
      EXPECT_EQ(dialog.m_localStream->label(), stream);
      EXPECT_EQ(dialog.m_audioTrack->id(), audio);
    }
    if (c.streamAdded) {
      ASSERT_EQ(dialog.m_streams.size(), 1u);
      EXPECT_EQ(dialog.m_streams.count(stream), 1u);
      EXPECT_EQ(dialog.m_streams[stream].get(), dialog.m_localStream.get());
    } else {
      EXPECT_TRUE(dialog.m_streams.empty());
    }
  });
  EXPECT_EQ(run.log.substr(run.log.find("Log file: ")),
            "Log file: " + run.logPath + kEnd + c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalStream,
    ::testing::Values(StreamCase{.name = "Added",
                                 .failure = std::nullopt,
                                 .failed = false,
                                 .status = kStatusBefore,
                                 .logged = "",
                                 .labels = Labels::kRandom,
                                 .streamMade = true,
                                 .streamAdded = true},
                      StreamCase{.name = "DeviceManagerUnusable",
                                 .failure = Failure::kDeviceManagerInit,
                                 .failed = true,
                                 .status = kStatusBefore,
                                 .logged = "",
                                 .labels = Labels::kUnchanged,
                                 .streamMade = false,
                                 .streamAdded = false},
                      // The two device texts end without a line end.
                      StreamCase{.name = "NoAudioInputDevices",
                                 .failure = Failure::kAudioInputDevices,
                                 .failed = true,
                                 .status = u"No audio input devices",
                                 .logged = "No audio input devices",
                                 .labels = Labels::kRandom,
                                 .streamMade = false,
                                 .streamAdded = false},
                      StreamCase{.name = "NoSpeakerDevices",
                                 .failure = Failure::kAudioOutputDevices,
                                 .failed = true,
                                 .status = u"No speaker devices",
                                 .logged = "No speaker devices",
                                 .labels = Labels::kRandom,
                                 .streamMade = false,
                                 .streamAdded = false},
                      StreamCase{.name = "RandomStringFails",
                                 .failure = Failure::kRandomString,
                                 .failed = false,
                                 .status = kStatusBefore,
                                 .logged = "",
                                 .labels = Labels::kDecimal,
                                 .streamMade = true,
                                 .streamAdded = true},
                      StreamCase{.name = "ConnectionRefusesTheStream",
                                 .failure = Failure::kAddStream,
                                 .failed = true,
                                 .status = u"Adding local stream failed, test stopped.",
                                 .logged = "Adding local stream failed" + kEnd,
                                 .labels = Labels::kRandom,
                                 .streamMade = true,
                                 .streamAdded = false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
