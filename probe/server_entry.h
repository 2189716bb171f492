// Validation of a STUN or TURN server entry and its normal form: the scheme prefix in front and
// the default port behind when none was given ("stun:1.2.3.4:3478").
#pragma once

#include "platform/afx/cstring.h"

// Validates fieldText, the whole text of a server field, against prefix ("stun:" or "turn:").
// Returns 0 when valid: *output holds the normal form, which the caller writes back into the
// field. Returns 1 when invalid and 2 when the text is empty or white space only; *output is then
// empty and the field keeps what was typed. A null prefix or output, or a prefix without ':',
// gives 1 and leaves *output untouched.
int ValidateServerEntry(const CString& fieldText, const WCHAR* prefix, CString* output);

// Appends ":3478", the default STUN/TURN port (RFC 5389 section 9), and returns text.
CString& AppendDefaultPort(CString& text);
