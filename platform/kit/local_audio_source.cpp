#include "platform/kit/local_audio_source.h"

#include <optional>
#include <string>

namespace webrtc {
namespace {

// "true" or "false"; nullopt for any other value.
std::optional<bool> ParseBool(const std::string& value) {
  if (value == MediaConstraintsInterface::kValueTrue) {
    return true;
  }
  if (value == MediaConstraintsInterface::kValueFalse) {
    return false;
  }
  return std::nullopt;
}

// Sets *option from the first entry of key in constraints unless it is set already.
void Apply(const MediaConstraintsInterface::Constraints& constraints, const char* key,
           std::optional<bool>* option) {
  std::string value;
  if (!option->has_value() && constraints.FindFirst(key, &value)) {
    *option = ParseBool(value);
  }
}

void ApplyAll(const MediaConstraintsInterface::Constraints& constraints,
              cricket::AudioOptions* options) {
  Apply(constraints, MediaConstraintsInterface::kEchoCancellation, &options->echo_cancellation);
  Apply(constraints, MediaConstraintsInterface::kAutoGainControl, &options->auto_gain_control);
  Apply(constraints, MediaConstraintsInterface::kNoiseSuppression, &options->noise_suppression);
  Apply(constraints, MediaConstraintsInterface::kHighpassFilter, &options->highpass_filter);
}

}  // namespace

talk_base::scoped_refptr<LocalAudioSource> LocalAudioSource::Create(
    const PeerConnectionFactoryInterface::Options& /*options*/,
    const MediaConstraintsInterface* constraints) {
  talk_base::scoped_refptr<LocalAudioSource> source(
      new talk_base::RefCountedObject<LocalAudioSource>());
  if (constraints != nullptr) {
    ApplyAll(constraints->GetMandatory(), &source->m_options);
    ApplyAll(constraints->GetOptional(), &source->m_options);
  }
  return source;
}

}  // namespace webrtc
