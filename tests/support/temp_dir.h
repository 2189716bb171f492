// A fresh directory for one test, made with mkdtemp and removed with its content when the object
// goes. When no directory can be made the running test fails and the object stays empty: it
// never stands in for another directory, so it never removes anything it did not make.
//
// Thread affinity: none; one owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::testing {

class TempDir {
 public:
  // Makes "<$TMPDIR or /tmp>/<prefix>-XXXXXX". On failure it reports a GoogleTest failure
  // (ADD_FAILURE) that names the template and the reason, and ok() is false.
  explicit TempDir(std::string_view prefix = "kestrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !m_path.empty(); }
  // The directory's path; empty when none was made.
  const std::string& path() const { return m_path; }
  // A path inside the directory; empty when none was made.
  std::string operator/(std::string_view name) const;
  // Leaves the directory and its content in place (for example a failed case's log), and
  // returns its path.
  std::string Keep();

 private:
  std::string m_path;
};

// Sets TMPDIR (null: removes it) for the life of the object and puts the old value back.
class TmpDirOverride {
 public:
  explicit TmpDirOverride(const char* value);
  ~TmpDirOverride();
  TmpDirOverride(const TmpDirOverride&) = delete;
  TmpDirOverride& operator=(const TmpDirOverride&) = delete;

 private:
  std::optional<std::string> m_old;
};

}  // namespace kestrel::testing
