#include "platform/kit/ice_server_uri.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace webrtc {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(), [](char lower, char c) {
           return lower == std::tolower(static_cast<unsigned char>(c));
         });
}

// 1 to 65535, decimal digits only.
std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// A host name or IPv4 address: letters, digits, '-', '_' and '.'.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

bool IsIpv6Literal(std::string_view host) {
  in6_addr addr{};
  return inet_pton(AF_INET6, std::string(host).c_str(), &addr) == 1;
}

// host[:port] or [ipv6][:port] into config.
bool ParseHostPort(std::string_view text, kit::ice::ServerConfig* config) {
  std::string_view host;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(text.substr(1, close - 1))) {
      return false;
    }
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (!IsHostName(host)) {
      return false;
    }
  }
  config->host = std::string(host);
  config->port = kDefaultStunPort;
  if (rest.empty()) {
    return true;
  }
  if (rest.front() != ':') {
    return false;
  }
  std::optional<uint16_t> port = ParsePort(rest.substr(1));
  if (!port) {
    return false;
  }
  config->port = *port;
  return true;
}

// "transport=udp" or "transport=tcp" (TURN only).
bool ParseQuery(std::string_view query, kit::ice::ServerConfig* config) {
  if (config->kind != kit::ice::ServerKind::kTurn) {
    return false;
  }
  if (query == "transport=udp") {
    config->tcp = false;
    return true;
  }
  if (query == "transport=tcp") {
    config->tcp = true;
    return true;
  }
  return false;
}

}  // namespace

std::optional<kit::ice::ServerConfig> ParseIceServerUri(std::string_view uri) {
  kit::ice::ServerConfig config;
  if (StartsWithNoCase(uri, "stun:")) {
    config.kind = kit::ice::ServerKind::kStun;
  } else if (StartsWithNoCase(uri, "turn:")) {
    config.kind = kit::ice::ServerKind::kTurn;
  } else {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(5);
  const size_t question = rest.find('?');
  if (!ParseHostPort(rest.substr(0, question), &config)) {
    return std::nullopt;
  }
  if (question != std::string_view::npos && !ParseQuery(rest.substr(question + 1), &config)) {
    return std::nullopt;
  }
  return config;
}

std::optional<std::vector<kit::ice::ServerConfig>> ParseIceServers(
    const PeerConnectionInterface::IceServers& servers) {
  std::vector<kit::ice::ServerConfig> configs;
  for (const PeerConnectionInterface::IceServer& server : servers) {
    std::optional<kit::ice::ServerConfig> config = ParseIceServerUri(server.uri);
    if (!config) {
      return std::nullopt;
    }
    if (config->kind == kit::ice::ServerKind::kTurn) {
      config->username = server.username;
      config->password = server.password;
    }
    configs.push_back(std::move(*config));
  }
  return configs;
}

}  // namespace webrtc
