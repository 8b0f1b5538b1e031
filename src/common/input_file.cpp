#include "common/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "common/process.h"

namespace {

// The pieces in which an input that is not a regular file is read.
constexpr std::size_t kStreamPieceBytes = std::size_t{1} << 20U;

Error TooLarge() {
  char text[80];
  static_cast<void>(std::snprintf(text, sizeof text,
                                  "file is larger than %zu MiB, the most an input may be",
                                  kMaxInputBytes >> 20U));
  return InputError(text);
}

// How long a wait for a stream's data goes before it looks for a stop
// signal again, in milliseconds.
constexpr int kStopPollMs = 50;

// Waits until the stream open at `fd` (without blocking) has something to
// read, or its end: a FIFO that no writer has opened yet waits for one.
// StoppedError when a stop signal comes first.
Error WaitReadable(int fd) {
  for (;;) {
    if (StopRequested()) {
      return StoppedError();
    }
    pollfd wanted{fd, POLLIN, 0};
    const int ready = poll(&wanted, 1, kStopPollMs);
    if (ready > 0) {
      return Error();
    }
    if (ready < 0 && errno != EINTR) {
      return SystemError(errno);
    }
  }
}

// Reads into `bytes`, which holds `size` bytes, until it is full or the file
// ends, resuming after interruptions and short reads; `size` becomes the
// number of bytes read. A `stream` is waited for before each read
// (WaitReadable). The error of a read that failed, if any.
Error ReadInto(int fd, std::vector<std::uint8_t>& bytes, std::size_t size, bool stream) {
  bytes.resize(size);
  std::size_t have = 0;
  Error error;
  while (have < size) {
    if (stream) {
      error = WaitReadable(fd);
      if (Failed(error)) {
        break;
      }
    }
    const ssize_t got = read(fd, bytes.data() + have, size - have);
    if (got < 0 && (errno == EINTR || (stream && errno == EAGAIN))) {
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

// Reads a stream (a pipe, a device) to its end: in pieces, so that what it
// holds costs no more than its own size while it is read, and one that
// proves larger than kMaxInputBytes is refused as soon as it has.
Error ReadStream(int fd, std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t total = 0;
  for (;;) {
    std::vector<std::uint8_t> piece;
    Error error = ReadInto(fd, piece, kStreamPieceBytes, true);
    const std::size_t have = piece.size();
    total += have;
    if (total > kMaxInputBytes) {
      return TooLarge();
    }
    pieces.push_back(std::move(piece));
    if (Failed(error) || have < kStreamPieceBytes) {
      bytes.clear();
      bytes.reserve(total);
      for (const std::vector<std::uint8_t>& held : pieces) {
        bytes.insert(bytes.end(), held.begin(), held.end());
      }
      return error;
    }
  }
}

}  // namespace

Error ReadInput(const char* path, std::vector<std::uint8_t>& bytes) {
  // Without blocking: a FIFO is then waited for where a stop signal can
  // end the wait.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return SystemError(errno);
  }
  Error error = ReadOpenInput(fd, bytes);
  static_cast<void>(close(fd));
  return error;
}

Error ReadOpenInput(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  std::size_t expected = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // What is left from where the file is: all of it, once opened.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t left = at > 0 && at <= info.st_size ? info.st_size - at : info.st_size;
    if (static_cast<unsigned long long>(left) > kMaxInputBytes) {
      return TooLarge();
    }
    expected = static_cast<std::size_t>(left);
  }
  try {
    // All of a regular file; what it grows by meanwhile is not read.
    return expected != 0 ? ReadInto(fd, bytes, expected, false) : ReadStream(fd, bytes);
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
}

Error ReadInputStart(const char* path, std::size_t most, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return SystemError(errno);
  }
  // No more than a regular file holds, so that a small file costs its size;
  // anything else gives what it has now.
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular && static_cast<unsigned long long>(info.st_size) < most) {
    most = static_cast<std::size_t>(info.st_size);
  }
  Error error;
  try {
    error = ReadInto(fd, bytes, most, false);
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  static_cast<void>(close(fd));
  return error;
}

Error ReadRegularFile(const char* path, std::vector<std::uint8_t>& bytes) {
  // Looked at before it is opened: opening a device can do things of its
  // own, and opening a FIFO waits for a writer.
  struct stat named {};
  if (stat(path, &named) != 0) {
    return SystemError(errno);
  }
  if (!S_ISREG(named.st_mode)) {
    return SystemError(ENOENT);
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return SystemError(errno);
  }
  // Still a regular file once open, else it is taken for none.
  struct stat info {};
  Error error = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ReadOpenInput(fd, bytes)
                                                               : SystemError(ENOENT);
  static_cast<void>(close(fd));
  return error;
}
