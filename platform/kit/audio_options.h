// cricket::AudioOptions: the audio-processing switches of the kit's audio; an unset switch keeps
// the engine's default.
//
// Thread affinity: a value; none.
#pragma once

#include <optional>

namespace cricket {

struct AudioOptions {
  std::optional<bool> echo_cancellation;
  std::optional<bool> auto_gain_control;
  std::optional<bool> noise_suppression;
  std::optional<bool> highpass_filter;

  friend bool operator==(const AudioOptions&, const AudioOptions&) = default;
};

}  // namespace cricket
