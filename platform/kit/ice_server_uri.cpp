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

// ":port" (or nothing: the default port) into config.
bool ParsePortSuffix(std::string_view rest, kit::ice::ServerConfig* config, std::string* reason) {
  config->port = kDefaultStunPort;
  if (rest.empty()) {
    return true;
  }
  std::optional<uint16_t> port =
      rest.front() == ':' ? ParsePort(rest.substr(1)) : std::optional<uint16_t>();
  if (!port) {
    *reason = "the port is not a number from 1 to 65535";
    return false;
  }
  config->port = *port;
  return true;
}

// host[:port] or [ipv6][:port] into config.
bool ParseHostPort(std::string_view text, kit::ice::ServerConfig* config, std::string* reason) {
  std::string_view host;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(text.substr(1, close - 1))) {
      *reason = "the bracketed host is not an IPv6 address";
      return false;
    }
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (!IsHostName(host)) {
      *reason = "the host is not a name or an IP address";
      return false;
    }
  }
  config->host = std::string(host);
  return ParsePortSuffix(rest, config, reason);
}

// "transport=udp" or "transport=tcp" (TURN only). When the host had no port, the port may
// follow the query instead ("turn:1.2.3.4?transport=tcp:3478", as the tool's normal form of
// such an entry puts it).
bool ParseQuery(std::string_view query, bool host_had_port, kit::ice::ServerConfig* config,
                std::string* reason) {
  if (config->kind != kit::ice::ServerKind::kTurn) {
    *reason = "a STUN URI takes no query";
    return false;
  }
  const size_t colon = query.find(':');
  if (colon != std::string_view::npos) {
    if (host_had_port) {
      *reason = "a port both before and after the query";
      return false;
    }
    if (!ParsePortSuffix(query.substr(colon), config, reason)) {
      return false;
    }
    query = query.substr(0, colon);
  }
  if (query == "transport=udp") {
    config->tcp = false;
    return true;
  }
  if (query == "transport=tcp") {
    config->tcp = true;
    return true;
  }
  *reason = "the query is not transport=udp or transport=tcp";
  return false;
}

}  // namespace

std::optional<kit::ice::ServerConfig> ParseIceServerUri(std::string_view uri, std::string* reason) {
  std::string ignored;
  std::string& why = reason != nullptr ? *reason : ignored;
  why.clear();
  kit::ice::ServerConfig config;
  if (StartsWithNoCase(uri, "stun:")) {
    config.kind = kit::ice::ServerKind::kStun;
  } else if (StartsWithNoCase(uri, "turn:")) {
    config.kind = kit::ice::ServerKind::kTurn;
  } else {
    why = "the scheme is not stun: or turn:";
    return std::nullopt;
  }
  std::string_view rest = uri.substr(5);
  const size_t question = rest.find('?');
  const std::string_view host_port = rest.substr(0, question);
  if (!ParseHostPort(host_port, &config, &why)) {
    return std::nullopt;
  }
  const bool host_had_port = host_port.find(':') != std::string_view::npos &&
                             (host_port.front() != '[' || host_port.back() != ']');
  if (question != std::string_view::npos &&
      !ParseQuery(rest.substr(question + 1), host_had_port, &config, &why)) {
    return std::nullopt;
  }
  return config;
}

std::optional<std::vector<kit::ice::ServerConfig>> ParseIceServers(
    const PeerConnectionInterface::IceServers& servers, IceServerUriError* error) {
  std::vector<kit::ice::ServerConfig> configs;
  for (const PeerConnectionInterface::IceServer& server : servers) {
    std::string reason;
    std::optional<kit::ice::ServerConfig> config = ParseIceServerUri(server.uri, &reason);
    if (!config) {
      if (error != nullptr) {
        *error = {server.uri, reason};
      }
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
