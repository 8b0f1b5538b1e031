#include "common/output_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/output_file.h"

namespace {

// How many temporary names are tried before giving up.
constexpr int kTemporaryAttempts = 100;

// The errno of the call that has just failed, as an error about `name`.
// errno is read before the name is copied, which may allocate.
Error LastError(const std::string& name) {
  const int number = errno;
  return SystemError(number, name);
}

// The name an output is under now.
const std::string& CurrentName(const PendingOutput& output) {
  return output.inPlace ? output.final : output.temporary;
}

// The next temporary name for an output of `set`.
std::string TemporaryName(const OutputSet& set, OutputFolder& folder) {
  return "." + set.stem + "." + folder.prefix + std::to_string(folder.sequence++);
}

// Writes `size` bytes under a new temporary name, created exclusively. On
// failure nothing is left.
Error WriteTemporary(OutputFolder& folder, OutputSet& set, const std::string& name,
                     const std::uint8_t* data, std::size_t size) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(set, folder);
    fd = openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                kNewFileMode);
    if (fd < 0 && errno != EEXIST) {
      return LastError(name);
    }
  }
  if (fd < 0) {
    return SystemError(EEXIST, name);
  }
  Error error = WriteAll(fd, data, size);
  if (close(fd) != 0 && !Failed(error)) {
    error = LastError(name);
  }
  if (Failed(error)) {
    static_cast<void>(unlinkat(folder.fd, temporary.c_str(), 0));
    error.path = name;
    return error;
  }
  set.outputs.push_back(PendingOutput{temporary, name, false});
  return Error();
}

// Links the complete unnamed file open at `fd` into the folder under
// `output.final` when that is free, else under a new temporary name, which
// `output` then records. 0, or the errno of the last link that failed.
int LinkUnnamed(int fd, OutputFolder& folder, const OutputSet& set, PendingOutput& output) {
  // Linking a descriptor through /proc works for every user; linking it
  // directly (AT_EMPTY_PATH) needs a privilege.
  char self[32];
  static_cast<void>(std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd));
  int linked = linkat(AT_FDCWD, self, folder.fd, output.final.c_str(), AT_SYMLINK_FOLLOW);
  for (int attempt = 0; linked != 0 && errno == EEXIST && attempt < kTemporaryAttempts; ++attempt) {
    output.temporary = TemporaryName(set, folder);
    output.inPlace = false;
    linked = linkat(AT_FDCWD, self, folder.fd, output.temporary.c_str(), AT_SYMLINK_FOLLOW);
  }
  return linked == 0 ? 0 : errno;
}

// Writes `size` bytes to the unnamed file open at `fd`, closes it and
// names it. Where it cannot be linked for a reason other than every name
// being taken (no /proc, say), the output goes to a named temporary
// instead. On failure nothing is left.
Error WriteUnnamed(int fd, OutputFolder& folder, OutputSet& set, const std::string& name,
                   const std::uint8_t* data, std::size_t size) {
  Error error = WriteAll(fd, data, size);
  if (Failed(error)) {
    static_cast<void>(close(fd));  // the unnamed file goes with it
    error.path = name;
    return error;
  }
  PendingOutput output{"", name, true};
  const int linkError = LinkUnnamed(fd, folder, set, output);
  if (linkError != 0) {
    static_cast<void>(close(fd));
    if (linkError == EEXIST) {
      return SystemError(EEXIST, name);
    }
    return WriteTemporary(folder, set, name, data, size);
  }
  if (close(fd) != 0) {
    error = LastError(name);
    static_cast<void>(unlinkat(folder.fd, CurrentName(output).c_str(), 0));
    return error;
  }
  set.outputs.push_back(std::move(output));
  return Error();
}

}  // namespace

Error OpenOutputFolder(const std::string& path, OutputFolder& folder) {
  if (folder.fd >= 0 && folder.path == path) {
    return Error();
  }
  CloseOutputFolder(folder);
  folder.path = path;
  folder.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder.fd >= 0 ? Error() : LastError(path);
}

void CloseOutputFolder(OutputFolder& folder) {
  if (folder.fd >= 0) {
    static_cast<void>(close(folder.fd));
  }
  folder.fd = -1;
}

Error AddOutput(OutputFolder& folder, OutputSet& set, const std::string& name,
                const std::uint8_t* data, std::size_t size) {
  const int fd = folder.unnamedFiles
                     ? openat(folder.fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kNewFileMode)
                     : -1;
  if (fd < 0) {
    return WriteTemporary(folder, set, name, data, size);
  }
  return WriteUnnamed(fd, folder, set, name, data, size);
}

Error CommitOutputs(const OutputFolder& folder, OutputSet& set) {
  for (PendingOutput& output : set.outputs) {
    if (output.inPlace) {
      continue;
    }
    if (renameat(folder.fd, output.temporary.c_str(), folder.fd, output.final.c_str()) != 0) {
      return LastError(output.final);
    }
    output.inPlace = true;
  }
  return Error();
}

void DiscardOutputs(const OutputFolder& folder, OutputSet& set) {
  for (const PendingOutput& output : set.outputs) {
    static_cast<void>(unlinkat(folder.fd, CurrentName(output).c_str(), 0));
  }
  set.outputs.clear();
}
