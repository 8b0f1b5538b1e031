// A preloaded library that makes one system call of a program fail, so that
// a test can fail a run at every point of its file handling in turn.
//
//   TIMTEX_FAULT_AT=N        the Nth call (from 1) of the calls below fails
//   TIMTEX_FAULT_ERRNO=E     with errno E (default EIO)
//   TIMTEX_FAULT_COUNT=PATH  at exit, the number of calls made is written
//                            to PATH
//   TIMTEX_FAULT_NO_TMPFILE  when set, every open with O_TMPFILE fails with
//                            EOPNOTSUPP, as on a file system without it
//   TIMTEX_FAULT_FAT         when set, the calls behave as on FAT or exFAT
//                            through FUSE: O_TMPFILE fails with EOPNOTSUPP,
//                            renameat2 with RENAME_NOREPLACE with EINVAL,
//                            and linkat (no hard links) with EPERM
//   TIMTEX_FAULT_ONLY=NAME   only the calls of the function NAME (such as
//                            unlinkat) are counted, and fail
//   TIMTEX_FAULT_KILL        when set, the Nth call kills the process with
//                            SIGKILL instead of failing
//
// The calls counted are those a program uses to read and write files:
// open, openat, read, write, close, link, linkat, rename, renameat,
// renameat2, unlink, unlinkat, mkdir, mkdirat and readdir, in whichever
// thread.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned long faultCalls = 0;  // NOLINT: counted across every thread of the process

// Whether this call, of the function `name`, is the one that fails;
// counts it either way, unless only another function's calls are counted.
bool FaultNow(const char* name) {
  const char* only = getenv("TIMTEX_FAULT_ONLY");
  if (only != nullptr && strcmp(only, name) != 0) {
    return false;
  }
  const unsigned long call = __atomic_add_fetch(&faultCalls, 1, __ATOMIC_SEQ_CST);
  const char* at = getenv("TIMTEX_FAULT_AT");
  if (at == nullptr || strtoul(at, nullptr, 10) != call) {
    return false;
  }
  if (getenv("TIMTEX_FAULT_KILL") != nullptr) {
    static_cast<void>(kill(getpid(), SIGKILL));
  }
  const char* number = getenv("TIMTEX_FAULT_ERRNO");
  errno = number != nullptr ? static_cast<int>(strtol(number, nullptr, 10)) : EIO;
  return true;
}

bool OnFat() { return getenv("TIMTEX_FAULT_FAT") != nullptr; }

bool NoTmpfile(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE &&
      (getenv("TIMTEX_FAULT_NO_TMPFILE") != nullptr || OnFat())) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

// The mode argument of an open that creates a file, taken from `list` only
// then: otherwise there is none.
mode_t ModeOf(int flags, va_list list) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(list, int));
  }
  return 0;
}

// The next definition of `name`, the C library's, as a function of type T.
template <typename T>
T Next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's own declarations name their parameters otherwise.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

__attribute__((destructor)) void TimtexFaultReport() {
  const char* path = getenv("TIMTEX_FAULT_COUNT");
  if (path == nullptr) {
    return;
  }
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", faultCalls);
  auto* real_open = Next<int (*)(const char*, int, ...)>("open");
  auto* real_write = Next<ssize_t (*)(int, const void*, size_t)>("write");
  auto* real_close = Next<int (*)(int)>("close");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    static_cast<void>(real_write(fd, text, static_cast<size_t>(length)));
    static_cast<void>(real_close(fd));
  }
}

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  if (FaultNow("open") || NoTmpfile(flags)) {
    return -1;
  }
  auto* real = Next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  if (FaultNow("open64") || NoTmpfile(flags)) {
    return -1;
  }
  auto* real = Next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  if (FaultNow("openat") || NoTmpfile(flags)) {
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  if (FaultNow("openat64") || NoTmpfile(flags)) {
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (FaultNow("read")) {
    return -1;
  }
  auto* real = Next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (FaultNow("write")) {
    return -1;
  }
  auto* real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buffer, size);
}

int close(int fd) {
  if (FaultNow("close")) {
    /* A failed close still releases the descriptor, as on Linux. */
    auto* real = Next<int (*)(int)>("close");
    const int saved = errno;
    static_cast<void>(real(fd));
    errno = saved;
    return -1;
  }
  auto* real = Next<int (*)(int)>("close");
  return real(fd);
}

int link(const char* from, const char* to) {
  if (FaultNow("link")) {
    return -1;
  }
  auto* real = Next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (FaultNow("linkat")) {
    return -1;
  }
  if (OnFat()) {
    errno = EPERM;
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to) {
  if (FaultNow("rename")) {
    return -1;
  }
  auto* real = Next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (FaultNow("renameat")) {
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (FaultNow("renameat2")) {
    return -1;
  }
  if (OnFat() && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  if (FaultNow("unlink")) {
    return -1;
  }
  auto* real = Next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if (FaultNow("unlinkat")) {
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  if (FaultNow("mkdir")) {
    return -1;
  }
  auto* real = Next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (FaultNow("mkdirat")) {
    return -1;
  }
  auto* real = Next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dir, path, mode);
}

struct dirent* readdir(DIR* dir) {
  if (FaultNow("readdir")) {
    return nullptr;
  }
  auto* real = Next<struct dirent* (*)(DIR*)>("readdir");
  return real(dir);
}

struct dirent64* readdir64(DIR* dir) {
  if (FaultNow("readdir64")) {
    return nullptr;
  }
  auto* real = Next<struct dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
