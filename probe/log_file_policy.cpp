#include "probe/log_file_policy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kSymbolicLink[] = "it is a symbolic link";
constexpr char kNotRegular[] = "it is not a regular file";
constexpr char kOtherUser[] = "it belongs to another user";
constexpr char kHardLink[] = "it has more than one name (a hard link)";
constexpr char kInUse[] = "another program has it open";

struct Refusal {
  int error = 0;
  const char* reason = "";
};

Refusal FromErrno(int error) {
  return {error, strerrordesc_np(error)};
}

LogStreamOpen Refused(const Refusal& refusal) {
  return {nullptr, refusal.error, refusal.reason};
}

int OpenFlags(LogOpenMode mode, LogDirectory directory) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (mode == LogOpenMode::kAppend) {
    flags |= O_APPEND;
  }
  if (directory == LogDirectory::kShared) {
    flags |= O_NOFOLLOW;
  }
  return flags;
}

// In a shared directory only a regular file of the process's own user, with no other name, is
// written, and only by that user: another user may have made the name first, to read every later
// log, or linked it to a file of this user's, to have it overwritten.
Refusal CheckOwnPrivateFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return FromErrno(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return {EPERM, kNotRegular};
  }
  if (info.st_uid != geteuid()) {
    return {EPERM, kOtherUser};
  }
  if (info.st_nlink != 1) {
    return {EMLINK, kHardLink};
  }
  if ((info.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
    return FromErrno(errno);
  }
  return {};
}

// Takes the exclusive lock. Only a lock held elsewhere fails the open; a file system that
// cannot lock at all still gets its log.
Refusal Lock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    return {};
  }
  return {EWOULDBLOCK, kInUse};
}

// Truncates a regular file; devices such as /dev/null have nothing to truncate.
int Truncate(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return errno;
  }
  if (!S_ISREG(info.st_mode)) {
    return 0;
  }
  return ftruncate(fd, 0) == 0 ? 0 : errno;
}

}  // namespace

LogStreamOpen OpenLogStream(const std::string& path, LogOpenMode mode, LogDirectory directory) {
  const bool shared = directory == LogDirectory::kShared;
  const int fd = open(path.c_str(), OpenFlags(mode, directory), shared ? 0600 : 0666);
  if (fd < 0) {
    const int error = errno;
    return shared ? RefusedSharedOpen(path, error) : Refused(FromErrno(error));
  }
  Refusal refusal = shared ? CheckOwnPrivateFile(fd) : Refusal{};
  if (refusal.error == 0) {
    refusal = Lock(fd);
  }
  if (refusal.error == 0 && mode == LogOpenMode::kTruncate) {
    const int error = Truncate(fd);
    if (error != 0) {
      refusal = FromErrno(error);
    }
  }
  if (refusal.error != 0) {
    close(fd);
    return Refused(refusal);
  }
  return {std::make_unique<LogStream>(fd), 0};
}

LogStreamOpen CreateUniqueLogStream(std::string& pathTemplate, int suffixLength) {
  const int fd = mkostemps(pathTemplate.data(), suffixLength, O_CLOEXEC);
  if (fd < 0) {
    return Refused(FromErrno(errno));
  }
  const Refusal refusal = Lock(fd);
  if (refusal.error != 0) {
    close(fd);
    return Refused(refusal);
  }
  return {std::make_unique<LogStream>(fd), 0};
}

LogStreamOpen RefusedSharedOpen(const std::string& path, int error) {
  struct stat info {};
  if ((error == ELOOP || error == EACCES) && lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      return Refused({ELOOP, kSymbolicLink});
    }
    if (error == EACCES && !S_ISREG(info.st_mode)) {
      return Refused({EPERM, kNotRegular});
    }
    if (error == EACCES && info.st_uid != geteuid()) {
      return Refused({EPERM, kOtherUser});
    }
  }
  return Refused(FromErrno(error));
}
