// Base64 text of a byte string (RFC 4648 section 4: standard alphabet, '=' padding).
#pragma once

#include <string>

// Replaces out with the base64 text of all bytes of in. With wrap, "\r\n " goes before each run
// of 72 characters (so before the first one too); a group of four is never split.
void Base64Encode(const std::string& in, std::string& out, bool wrap);
