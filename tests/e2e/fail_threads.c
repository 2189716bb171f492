// Preloaded into the real program (LD_PRELOAD) to make thread creation fail as it does under a
// low process limit: pthread_create returns EAGAIN. KESTREL_FAIL_THREADS chooses which calls:
// "all", or "off-main" (only those made by a thread other than the main thread, that is the
// threads the kit starts from its own threads: the gatherer's worker and its lookups).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  const char* mode = getenv("KESTREL_FAIL_THREADS");
  if (mode != NULL) {
    const int onMain = syscall(SYS_gettid) == getpid();
    if (strcmp(mode, "all") == 0 || (strcmp(mode, "off-main") == 0 && !onMain)) {
      return EAGAIN;
    }
  }
  CreateFn real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
  return real(thread, attr, start, arg);
}
