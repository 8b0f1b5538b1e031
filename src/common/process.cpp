#include "common/process.h"

#include <cerrno>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The reason a stream call just failed, should the library not have set one.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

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

int WriteOutputFile(const char* path, const std::uint8_t* data, std::size_t size, bool& opened) {
  std::FILE* stream = std::fopen(path, "wbx");
  const bool created = stream != nullptr;
  if (stream == nullptr) {
    stream = std::fopen(path, "wb");
  }
  opened = stream != nullptr;
  if (stream == nullptr) {
    return LastError();
  }
  int error = std::fwrite(data, 1, size, stream) == size ? 0 : LastError();
  // The close flushes the data, so a full disk often shows only here.
  if (std::fclose(stream) != 0 && error == 0) {
    error = LastError();
  }
  if (error != 0 && created) {
    static_cast<void>(std::remove(path));
  }
  return error;
}
