// Constraint sets: mandatory and optional key/value pairs that shape the kit's media objects.
//
// Thread affinity: none; the kit reads a constraint set only during the call it is passed to.
#pragma once

#include <string>
#include <vector>

namespace webrtc {

class MediaConstraintsInterface {
 public:
  struct Constraint {
    std::string key;
    std::string value;
  };

  class Constraints : public std::vector<Constraint> {
   public:
    // The value of the first entry with this key; false when there is none.
    bool FindFirst(const std::string& key, std::string* value) const;
  };

  virtual const Constraints& GetMandatory() const = 0;
  virtual const Constraints& GetOptional() const = 0;

  // Audio-processing keys of a local audio source; values "true" or "false".
  static constexpr char kEchoCancellation[] = "googEchoCancellation";
  static constexpr char kAutoGainControl[] = "googAutoGainControl";
  static constexpr char kNoiseSuppression[] = "googNoiseSuppression";
  static constexpr char kHighpassFilter[] = "googHighpassFilter";
  static constexpr char kValueTrue[] = "true";
  static constexpr char kValueFalse[] = "false";

 protected:
  virtual ~MediaConstraintsInterface() = default;
};

// A constraint set built entry by entry.
class FakeConstraints : public MediaConstraintsInterface {
 public:
  FakeConstraints() = default;
  ~FakeConstraints() override = default;

  const Constraints& GetMandatory() const override { return m_mandatory; }
  const Constraints& GetOptional() const override { return m_optional; }

  void AddMandatory(const std::string& key, const std::string& value) {
    m_mandatory.push_back({key, value});
  }
  void AddOptional(const std::string& key, const std::string& value) {
    m_optional.push_back({key, value});
  }

 private:
  Constraints m_mandatory;
  Constraints m_optional;
};

}  // namespace webrtc
