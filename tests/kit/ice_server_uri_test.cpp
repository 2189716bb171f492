#include "platform/kit/ice_server_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kit::ice::ServerKind;

struct GoodUri {
  const char* uri;
  ServerKind kind;
  const char* host;
  uint16_t port;
  bool tcp;
};

TEST(IceServerUriTest, ReadsTheUrisTheToolGives) {
  const GoodUri cases[] = {
      {"stun:1.2.3.4:3478", ServerKind::kStun, "1.2.3.4", 3478, false},
      {"stun:stun.example.org", ServerKind::kStun, "stun.example.org", 3478, false},
      {"stun:a.b.c:443", ServerKind::kStun, "a.b.c", 443, false},
      {"turn:1.2.3.4:443", ServerKind::kTurn, "1.2.3.4", 443, false},
      {"turn:1.2.3.4:443?transport=tcp", ServerKind::kTurn, "1.2.3.4", 443, true},
      {"turn:turn.example.org?transport=udp", ServerKind::kTurn, "turn.example.org", 3478, false},
      {"TURN:host-1.example.org:65535", ServerKind::kTurn, "host-1.example.org", 65535, false},
      {"stun:[2001:db8::1]:3479", ServerKind::kStun, "2001:db8::1", 3479, false},
      {"turn:[::1]", ServerKind::kTurn, "::1", 3478, false},
      // The tool's normal form of an entry with a query and no port: the port after the query.
      {"turn:1.2.3.4?transport=tcp:3478", ServerKind::kTurn, "1.2.3.4", 3478, true},
      {"turn:turn.example.org?transport=udp:3479", ServerKind::kTurn, "turn.example.org", 3479,
       false},
      {"turn:[2001:db8::1]?transport=tcp:443", ServerKind::kTurn, "2001:db8::1", 443, true},
  };
  for (const GoodUri& c : cases) {
    SCOPED_TRACE(c.uri);
    auto config = webrtc::ParseIceServerUri(c.uri);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->kind, c.kind);
    EXPECT_EQ(config->host, c.host);
    EXPECT_EQ(config->port, c.port);
    EXPECT_EQ(config->tcp, c.tcp);
  }
}

TEST(IceServerUriTest, RefusesWhatItCannotRead) {
  const char* cases[] = {
      "",                                     // nothing
      "stuns:1.2.3.4",                        // other scheme
      "turns:1.2.3.4:5349",                   // other scheme
      "xstun:1.2.3.4:3478",                   // scheme not at the start
      "http://1.2.3.4",                       // other scheme
      "stun:",                                // empty host
      "stun::3478",                           // empty host
      "stun:1.2.3.4:",                        // empty port
      "stun:1.2.3.4:0",                       // port out of range
      "stun:1.2.3.4:65536",                   // port out of range
      "stun:1.2.3.4:34a8",                    // port not a number
      "stun:1.2.3.4:3478:1",                  // two ports
      "turn:1.2.3.4:443?transport=tcp:3478",  // a port before and after the query
      "turn:[::1]:3478?transport=tcp:3478",   // the same, IPv6
      "turn:1.2.3.4?transport=tcp:",          // empty port after the query
      "turn:1.2.3.4?transport=tcp:0",         // port out of range after the query
      "turn:1.2.3.4?transport=sctp:3478",     // other transport, port after it
      "stun:1.2.3.4?transport=udp:3478",      // STUN takes no query
      "turn:1.2.3.4:3478?transport=sctp",     // other transport
      "turn:1.2.3.4:3478?foo=bar",            // other query
      "stun:1.2.3.4:3478?transport=udp",      // STUN takes no query
      "turn:user@1.2.3.4:3478",               // user part
      "stun:2001:db8::1",                     // IPv6 without brackets
      "stun:[2001:db8::1",                    // unclosed bracket
      "stun:[not-an-ip]:3478",                // bracketed non-IPv6
      "stun:a b.c:3478",                      // blank in the host
  };
  for (const char* uri : cases) {
    std::string reason;
    EXPECT_FALSE(webrtc::ParseIceServerUri(uri, &reason)) << uri;
    EXPECT_FALSE(reason.empty()) << uri;
  }
}

TEST(IceServerUriTest, TurnEntriesKeepTheirCredentialsAndOneBadUriFailsTheList) {
  webrtc::PeerConnectionInterface::IceServers servers = {
      {"stun:1.2.3.4:3478", "ignored", "ignored"},
      {"turn:5.6.7.8:3478", "1700000000:kestrel", "c2VjcmV0"},
  };
  auto configs = webrtc::ParseIceServers(servers);
  ASSERT_TRUE(configs);
  ASSERT_EQ(configs->size(), 2u);
  EXPECT_EQ((*configs)[0].username, "");
  EXPECT_EQ((*configs)[1].username, "1700000000:kestrel");
  EXPECT_EQ((*configs)[1].password, "c2VjcmV0");

  servers.push_back({"turn:5.6.7.8:99999", "", ""});
  webrtc::IceServerUriError error;
  EXPECT_FALSE(webrtc::ParseIceServers(servers, &error));
  EXPECT_EQ(error.uri, "turn:5.6.7.8:99999");
  EXPECT_EQ(error.reason, "the port is not a number from 1 to 65535");
}

}  // namespace
