#include "platform/kit/media_constraints.h"

namespace webrtc {

bool MediaConstraintsInterface::Constraints::FindFirst(const std::string& key,
                                                       std::string* value) const {
  for (const Constraint& constraint : *this) {
    if (constraint.key == key) {
      if (value != nullptr) {
        *value = constraint.value;
      }
      return true;
    }
  }
  return false;
}

}  // namespace webrtc
