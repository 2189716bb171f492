// The three hint paragraphs the verdict adds to the log, as the program writes them before the
// log's text mode ("\n\r" line ends; the topology hint's lines end "\n"). Written out here, not
// taken from the program, so that a change to what users read fails the tests.
#pragma once

namespace kestrel::testing {

inline constexpr const char* kNoAnswerHintText =
    "The result \"no answer\" may have multiple reasons, for example:\n\r"
    "  - wrong STUN or TURN address\n\r"
    "  - possible port restrictions at the internet firewalls / router\n\r"
    "  - the specified STUN or TURN server may be invalid, out of order or not existent\n\r";
inline constexpr const char* kCredentialsHintText =
    "The result \"check TURN credentials\" may have multiple reasons, for example:\n\r"
    "  - the password specified is wrong, missing or not necessary\n\r"
    "  - the username specified is wrong, missing or not necessary\n\r"
    "  - the TURN server is incompatible or the address specified is no TURN server\n\r";
inline constexpr const char* kTopologyHintText =
    "The result \"check STUN/TURN server topology\" is probably caused by a misplaced STUN/TURN "
    "server:\n"
    "  - the STUN/TURN server should be located at the public internet\n";

}  // namespace kestrel::testing
