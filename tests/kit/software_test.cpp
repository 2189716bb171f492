// The SOFTWARE attribute: the product name with the file version of the program's version block,
// in every request the kit sends.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/kit/ice/stun_message.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/software_name.h"
#include "platform/kit/testing_hooks.h"
#include "platform/win32/resource_module.h"
#include "res/resource_image.h"
#include "tests/kit/kit_test_util.h"

namespace {

using kit_test::MakeRef;
using kit_test::RecordingOfferObserver;
using kit_test::RecordingPeerConnectionObserver;
using kit_test::RecordingSetObserver;

// A UDP socket on 127.0.0.1 that keeps the first datagram it gets and never answers.
class SilentResponder {
 public:
  SilentResponder() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0) {
      m_port = ntohs(sin.sin_port);
    }
  }
  ~SilentResponder() {
    if (m_fd >= 0) {
      close(m_fd);
    }
  }
  SilentResponder(const SilentResponder&) = delete;
  SilentResponder& operator=(const SilentResponder&) = delete;

  uint16_t port() const { return m_port; }
  // The first datagram within the timeout; empty when none came.
  std::vector<uint8_t> First(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    std::vector<uint8_t> buf(2048);
    if (poll(&p, 1, timeout_ms) != 1) {
      return {};
    }
    const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

TEST(SoftwareName, IsTheProductAloneWithoutAResourceImage) {
  if (GetProgramResourceModule() != nullptr) {
    GTEST_SKIP() << "this process has registered the program's resource image already";
  }
  EXPECT_EQ(kit::SoftwareName(), "Kestrel");
}

TEST(SoftwareName, RequestsCarryTheFileVersionOfTheVersionBlock) {
  ASSERT_TRUE(SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize).ok());
  EXPECT_EQ(kit::SoftwareName(), "Kestrel 1.0.0.7");

  kit::ice::Settings settings;
  settings.include_loopback = true;
  kit::testing::SetGathererSettings(settings);
  SilentResponder stun;
  ASSERT_NE(stun.port(), 0);
  auto factory = webrtc::CreatePeerConnectionFactory();
  ASSERT_TRUE(factory);
  RecordingPeerConnectionObserver observer(factory->signaling_thread());
  auto connection = factory->CreatePeerConnection(
      {{"stun:127.0.0.1:" + std::to_string(stun.port()), "", ""}}, nullptr, nullptr, &observer);
  ASSERT_TRUE(connection);
  auto set_observer = MakeRef<RecordingSetObserver>();
  auto offer_observer = MakeRef<RecordingOfferObserver>();
  offer_observer->signaling_thread = factory->signaling_thread();
  webrtc::PeerConnectionInterface* pc = connection.get();
  offer_observer->on_offer = [pc, set_observer](webrtc::SessionDescriptionInterface* d) {
    pc->SetLocalDescription(set_observer, d);
  };
  connection->CreateOffer(offer_observer, nullptr);

  const std::vector<uint8_t> request = stun.First(10000);
  connection->Close();
  kit::testing::ResetGathererSettings();
  ASSERT_FALSE(request.empty()) << "no Binding request came";
  const kit::ice::ParseResult parsed = kit::ice::ParseStunMessage(request);
  ASSERT_TRUE(parsed.ok()) << parsed.reason;
  // Padded with a space to 16 bytes: a server of the RFC 3489 era drops a request whose 0x8022 is
  // not a multiple of 4 bytes long.
  EXPECT_EQ(parsed.message->GetString(kit::ice::stun_attr::kSoftware), "Kestrel 1.0.0.7 ");
}

}  // namespace
