// Time-limited TURN credentials (the "TURN REST API" scheme that TURN servers accept with a shared
// secret): the user name is an expiry one minute ahead, ':' and the entered user name; the
// password is the base64 HMAC-SHA1 of that user name, keyed with the entered password.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/afx/cstring.h"

// Makes the credentials from the entered user name and password (the fields' whole texts) and
// writes them to *password and then *username. now is the current time in seconds since 1970.
// Returns 0 when both were written. Returns 1 and writes nothing when username or password is
// null, when the entered user name holds ':', or when the user name or the password holds a
// character above U+00FF; the last two write a log line.
int MakeTurnCredentials(const CString& enteredUser, const CString& enteredPassword,
                        std::string* username, std::string* password,
                        std::int64_t now = std::time(nullptr));
