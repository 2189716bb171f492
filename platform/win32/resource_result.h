// Results of reading resources: a value, or an error code with a readable reason.
// Thread affinity: a value; none.
#pragma once

#include <string>
#include <utility>
#include <variant>

enum class ResourceErrorCode {
  kNotFound,   // no such resource, or no module to look in
  kMalformed,  // the bytes do not hold what their format requires
};

struct ResourceError {
  ResourceErrorCode code;
  std::string reason;
};

inline ResourceError MalformedResource(std::string reason) {
  return {ResourceErrorCode::kMalformed, std::move(reason)};
}

inline ResourceError ResourceNotFound(std::string reason) {
  return {ResourceErrorCode::kNotFound, std::move(reason)};
}

template <typename T>
class ResourceResult {
 public:
  ResourceResult(T value) : m_result(std::move(value)) {}
  ResourceResult(ResourceError error) : m_result(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(m_result); }
  // Only valid when ok().
  const T& value() const { return std::get<T>(m_result); }
  T& value() { return std::get<T>(m_result); }
  // Only valid when !ok().
  const ResourceError& error() const { return std::get<ResourceError>(m_result); }

 private:
  std::variant<T, ResourceError> m_result;
};
