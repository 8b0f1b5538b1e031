#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// How many symbolic links are followed to a missing target, as the
// system's own lookup would (its limit is 40 on Linux).
constexpr int kMaxLinks = 40;
// How often opening starts again when the file system changes under it.
constexpr int kMaxAttempts = 8;

// An open output descriptor, and the path of the file this run created to
// get it (empty when the file was already there).
struct OpenedOutput {
  int fd = -1;
  std::string created;
};

// The file a symbolic link at `link` points to, relative to the link's own
// folder; empty when it cannot be read.
std::string LinkTarget(const std::string& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    return "";
  }
  target.resize(static_cast<std::size_t>(length));
  if (target[0] == '/') {
    return target;
  }
  const std::size_t slash = link.rfind('/');
  return slash == std::string::npos ? target : link.substr(0, slash + 1) + target;
}

// Opens `path` for writing: an existing file without creating anything,
// else a new file exclusively, following a dangling symbolic link to the
// file it names, so that "created" means exactly that this run made it.
// On failure, the errno of the open that failed.
Error OpenOutput(const char* path, OpenedOutput& out) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) {
      out.fd = fd;
      return fd >= 0 ? Error() : SystemError(errno);
    }
    // Nothing there, or a link to nothing: create the file at the end of
    // the chain of links, exclusively.
    std::string name = path;
    int error = ELOOP;
    for (int link = 0; link <= kMaxLinks; ++link) {
      const int created =
          open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode);
      if (created >= 0) {
        out.fd = created;
        out.created = name;
        return Error();
      }
      error = errno;
      struct stat info {};
      if (error != EEXIST || lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        break;
      }
      name = LinkTarget(name);
      if (name.empty()) {
        return SystemError(ENOENT);
      }
      error = ELOOP;
    }
    if (error != EEXIST) {
      return SystemError(error);
    }
    // EEXIST for a file that is not a link: it appeared meanwhile, so it is
    // someone else's; start again and open it as an existing file.
  }
  return SystemError(ELOOP);
}

// How much of an existing output is read and compared at a time.
constexpr std::size_t kCompareChunk = 4096;

// Whether `path` is a regular file that holds exactly the `size` bytes of
// `data` and that this process may write, so that writing it would change
// nothing. Only a regular file is ever opened (opening a device can do
// things of its own), and nothing is changed: any doubt is a no.
bool AlreadyHolds(const char* path, const std::uint8_t* data, std::size_t size) {
  struct stat named {};
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode) || named.st_size < 0 ||
      static_cast<std::uintmax_t>(named.st_size) != size) {
    return false;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  // The file opened must be the one looked at, not one put there since.
  struct stat opened {};
  const bool same = fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino && ReadsExactly(fd, data, size);
  static_cast<void>(close(fd));
  // Writing it would have needed the same permission, so a file this
  // process could not write is still a failure to write, as before.
  return same && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool ReadsExactly(int fd, const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, kCompareChunk>
      chunk;  // NOLINT(cppcoreguidelines-pro-type-member-init): read into before use
  for (;;) {
    // One byte more than is left to compare, so that a longer file shows.
    const std::size_t wanted = size < chunk.size() ? size + 1 : chunk.size();
    const ssize_t got = read(fd, chunk.data(), wanted);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0 && size == 0;
    }
    const auto length = static_cast<std::size_t>(got);
    if (length > size || std::memcmp(chunk.data(), data, length) != 0) {
      return false;
    }
    data += length;
    size -= length;
  }
}

bool NamesStandardOutput(const char* path) {
  return std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdout") == 0 ||
         std::strcmp(path, "/dev/fd/1") == 0 || std::strcmp(path, "/proc/self/fd/1") == 0;
}

Error WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return SystemError(wrote < 0 ? errno : EIO);
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return Error();
}

Error WriteOutputFile(const char* path, const std::uint8_t* data, std::size_t size, bool& opened) {
  if (AlreadyHolds(path, data, size)) {
    opened = true;
    return Error();
  }
  OpenedOutput output;
  Error error = OpenOutput(path, output);
  opened = !Failed(error);
  if (opened) {
    error = WriteAll(output.fd, data, size);
    // A file system may report a failed write only when the file is closed.
    if (close(output.fd) != 0 && !Failed(error)) {
      error = SystemError(errno);
    }
    if (Failed(error) && !output.created.empty()) {
      static_cast<void>(unlink(output.created.c_str()));
    }
  }
  if (Failed(error)) {
    error.path = path;
  }
  return error;
}
