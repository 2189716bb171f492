// The text of the SOFTWARE attribute (RFC 5389 15.10) that the kit puts in its requests.
//
// Thread affinity: any thread (reads the program's resource image, which does not change once
// registered).
#pragma once

#include <string>

namespace kit {

// "Kestrel " and the "FileVersion" string of the program's version block ("Kestrel 1.0.0.7");
// "Kestrel" alone when no resource image is registered or it holds no file version.
std::string SoftwareName();

}  // namespace kit
