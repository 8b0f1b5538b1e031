#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

namespace {

// What is read at a time from an input that is not a regular file.
constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;

Error TooLarge() {
  return InputError("file is larger than " + std::to_string(kMaxInputBytes >> 20U) +
                    " MiB, the most an input may be");
}

// Makes room in `bytes` for the next chunk of a stream: its capacity
// doubles, as a vector's would, but never past one byte more than the
// largest input, which is all that is needed to tell that it is too large.
void MakeRoom(std::vector<std::uint8_t>& bytes, std::size_t have) {
  const std::size_t most = kMaxInputBytes + 1;
  if (bytes.capacity() < most && have + kReadChunkBytes > bytes.capacity()) {
    bytes.reserve(std::min(most, std::max(2 * bytes.capacity(), have + kReadChunkBytes)));
  }
  bytes.resize(std::min(most, have + kReadChunkBytes));
}

// Reads what the open descriptor `fd` holds into `bytes`: `expected` bytes
// when it is a regular file of that size, else chunks until its end, or
// until it has proved larger than kMaxInputBytes.
Error ReadAll(int fd, std::size_t expected, std::vector<std::uint8_t>& bytes) {
  std::size_t have = 0;
  Error error;
  bytes.resize(expected);
  for (;;) {
    if (have == bytes.size()) {
      if (have == expected && expected != 0) {
        break;  // all of a regular file; growing while read, the rest is not ours
      }
      if (have > kMaxInputBytes) {
        error = TooLarge();
        break;
      }
      MakeRoom(bytes, have);
    }
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      error = got < 0 ? SystemError(errno) : Error();
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return error;
}

}  // namespace

Error ReadInput(const char* path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return SystemError(errno);
  }
  struct stat info {};
  std::size_t expected = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<unsigned long long>(info.st_size) > kMaxInputBytes) {
      static_cast<void>(close(fd));
      return TooLarge();
    }
    expected = static_cast<std::size_t>(info.st_size);
  }
  Error error;
  try {
    error = ReadAll(fd, expected, bytes);
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  static_cast<void>(close(fd));
  return error;
}

Error ReadInputStart(const char* path, std::size_t most, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return SystemError(errno);
  }
  Error error;
  try {
    bytes.resize(most);
    std::size_t have = 0;
    while (have < most) {
      const ssize_t got = read(fd, bytes.data() + have, most - have);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        error = got < 0 ? SystemError(errno) : Error();
        break;
      }
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  static_cast<void>(close(fd));
  return error;
}
