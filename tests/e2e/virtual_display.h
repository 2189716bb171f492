// An X server of the test's own (Xvfb) on a display number that it picks itself, so that the real
// program can run with a display; and the close box of a program's window, as a window manager
// sends it (a WM_DELETE_WINDOW client message).
//
// Thread affinity: none; one owner. The server is stopped by its PID when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

class VirtualDisplay {
 public:
  static constexpr const char* kBinary = "/usr/bin/Xvfb";
  static bool Available();

  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" once the server accepts connections; empty when it could not be started.
  const std::string& name() const { return m_name; }

  // Sends WM_DELETE_WINDOW to each top-level window of the process pid that asks for it (as the
  // close box does). Returns how many windows it was sent to.
  int CloseWindowsOf(pid_t pid) const;

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

}  // namespace e2e
