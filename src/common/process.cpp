#include "common/process.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

bool ReopenClosedStandardDescriptors() {
#if defined(__unix__) || defined(__APPLE__)
  // open() takes the lowest free number, which is the closed one itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd) {
      return false;
    }
  }
#endif
  return true;
}

std::FILE* OpenOutputFile(const char* path, bool& created) {
  std::FILE* stream = std::fopen(path, "wbx");
  created = stream != nullptr;
  if (stream == nullptr) {
    stream = std::fopen(path, "wb");
  }
  return stream;
}
