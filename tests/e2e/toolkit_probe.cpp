// Preloaded into the real program (LD_PRELOAD): stands in front of QApplication's constructor,
// copies the process's /proc/self/cmdline, as it reads at that very moment, to the file that
// KESTREL_PROBE_CMDLINE names, then constructs the application as usual. It thus shows what the
// process list shows once the GUI toolkit starts.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

class QApplication;

namespace {

void CopyCmdline(const char* to) {
  const int in = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char buffer[4096];
  ssize_t n = 0;
  while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, static_cast<size_t>(n)) != n) {
      break;
    }
  }
  if (in >= 0) {
    close(in);
  }
  if (out >= 0) {
    close(out);
  }
}

}  // namespace

// QApplication::QApplication(int&, char**, int), the complete-object constructor.
extern "C" void _ZN12QApplicationC1ERiPPci(QApplication* self, int& argc, char** argv, int flags) {
  if (const char* to = std::getenv("KESTREL_PROBE_CMDLINE")) {
    CopyCmdline(to);
  }
  using Constructor = void (*)(QApplication*, int&, char**, int);
  static const auto real =
      reinterpret_cast<Constructor>(dlsym(RTLD_NEXT, "_ZN12QApplicationC1ERiPPci"));
  if (real == nullptr) {
    std::abort();
  }
  real(self, argc, argv, flags);
}
