#include "common/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "common/output_file.h"

namespace {

// How many scratch names are tried before giving up.
constexpr int kScratchAttempts = 100;

// The errno of the call that has just failed, as an error about `name`.
// errno is read before the name is copied, which may allocate.
Error LastError(const std::string& name) {
  const int number = errno;
  return SystemError(number, name);
}

std::string ScratchName(OutputFolder& folder) {
  return kScratchPrefix + folder.prefix + std::to_string(folder.sequence++);
}

// Renames `from` to `to` in the folder only where nothing is under `to`:
// atomically (RENAME_NOREPLACE) where the file system can, else, where it
// cannot (FAT and exFAT through FUSE, some network file systems: EINVAL),
// by looking first. That is safe against other runs of this tool, which
// the folder's lock keeps out (folder_lock.h), if not against other
// programs. 0, or -1 with errno set.
int RenameNoReplace(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  struct stat info {};
  if (fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) {
    return -1;
  }
  return renameat(folder, from, folder, to);
}

// Whether a failed link means that the file system has no hard links
// (FAT and exFAT: EPERM; elsewhere EOPNOTSUPP or ENOSYS) or that the file
// can take no more of them (EMLINK): a file is then moved aside instead.
bool NoLinks(int number) {
  return number == EPERM || number == EOPNOTSUPP || number == ENOSYS || number == EMLINK;
}

// Moves the file under `change.final` to a new second name, `change.kept`.
Error MoveAside(OutputFolder& folder, PendingOutput& change) {
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    std::string kept = ScratchName(folder);
    if (RenameNoReplace(folder.fd, change.final.c_str(), kept.c_str()) == 0) {
      change.kept = std::move(kept);
      change.moved = true;
      return Error();
    }
    if (errno != EEXIST) {
      return LastError(change.final);
    }
  }
  return SystemError(EEXIST, change.final);
}

// Notes which file the new output open at `fd` is.
bool Identify(int fd, PendingOutput& output) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return false;
  }
  output.device = info.st_dev;
  output.inode = info.st_ino;
  return true;
}

// Whether `name` in the folder is still the new file of `output`.
bool StillOurs(const OutputFolder& folder, const std::string& name, const PendingOutput& output) {
  struct stat info {};
  return fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_dev == output.device && info.st_ino == output.inode;
}

// Closes `fd`, which holds a complete output; an error there is the
// output's, since a file system may report a failed write only then.
Error CloseWritten(int fd, const std::string& name) {
  return close(fd) == 0 ? Error() : LastError(name);
}

// Writes `size` bytes under a new temporary name, created exclusively. On
// failure nothing is left.
Error WriteTemporary(OutputFolder& folder, OutputSet& set, const std::string& name,
                     const std::uint8_t* data, std::size_t size) {
  PendingOutput output;
  output.final = name;
  int fd = -1;
  for (int attempt = 0; attempt < kScratchAttempts && fd < 0; ++attempt) {
    output.temporary = ScratchName(folder);
    fd = openat(folder.fd, output.temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode);
    if (fd < 0 && errno != EEXIST) {
      return LastError(name);
    }
  }
  if (fd < 0) {
    return SystemError(EEXIST, name);
  }
  Error error = WriteAll(fd, data, size);
  if (!Failed(error) && !Identify(fd, output)) {
    error = LastError(name);
  }
  const Error closed = CloseWritten(fd, name);
  if (!Failed(error)) {
    error = closed;
  }
  if (Failed(error)) {
    static_cast<void>(unlinkat(folder.fd, output.temporary.c_str(), 0));
    error.path = name;
    return error;
  }
  set.held = true;
  set.outputs.push_back(std::move(output));
  return Error();
}

// Links the complete unnamed file open at `fd` into the folder under
// `output.final` when that is free and `inPlace`, else under a new
// temporary name, which `output` then records. 0, or the errno of the last
// link that failed.
int LinkUnnamed(int fd, OutputFolder& folder, PendingOutput& output, bool inPlace) {
  // Linking a descriptor through /proc works for every user; linking it
  // directly (AT_EMPTY_PATH) needs a privilege.
  char self[32];
  static_cast<void>(std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd));
  if (inPlace && linkat(AT_FDCWD, self, folder.fd, output.final.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    output.placed = true;
    output.fresh = true;
    return 0;
  }
  if (!inPlace) {
    errno = EEXIST;  // as if the name were taken: the output waits under another
  }
  for (int attempt = 0; errno == EEXIST && attempt < kScratchAttempts; ++attempt) {
    output.temporary = ScratchName(folder);
    if (linkat(AT_FDCWD, self, folder.fd, output.temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
  }
  output.temporary.clear();
  return errno;
}

// Writes `size` bytes to the unnamed file open at `fd`, closes it and
// names it. Where it cannot be linked (no /proc, say), the output goes to
// a named temporary instead. On failure nothing is left.
Error WriteUnnamed(int fd, OutputFolder& folder, OutputSet& set, const std::string& name,
                   const std::uint8_t* data, std::size_t size) {
  PendingOutput output;
  output.final = name;
  Error error = WriteAll(fd, data, size);
  if (!Failed(error) && !Identify(fd, output)) {
    error = LastError(name);
  }
  if (Failed(error)) {
    static_cast<void>(close(fd));  // the unnamed file goes with it
    error.path = name;
    return error;
  }
  const int linkError = LinkUnnamed(fd, folder, output, !set.held);
  if (linkError != 0) {
    static_cast<void>(close(fd));
    return linkError == EEXIST ? SystemError(EEXIST, name)
                               : WriteTemporary(folder, set, name, data, size);
  }
  error = CloseWritten(fd, name);
  if (Failed(error)) {
    const std::string& at = output.placed ? output.final : output.temporary;
    static_cast<void>(unlinkat(folder.fd, at.c_str(), 0));
    return error;
  }
  set.held = set.held || !output.placed;
  set.outputs.push_back(std::move(output));
  return Error();
}

// Gives the file under `output.final`, if there is one, a second name (a
// hard link), so that the commit can bring it back. A folder there is an
// error, since nothing can be renamed over it. Where the file system has no
// hard links, the old file is only noted (`aside`), to be moved aside by
// Place just before the new file takes its name.
Error KeepOld(OutputFolder& folder, PendingOutput& output) {
  struct stat info {};
  if (fstatat(folder.fd, output.final.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : LastError(output.final);
  }
  if (S_ISDIR(info.st_mode)) {
    return SystemError(EISDIR, output.final);
  }
  for (int attempt = 0; attempt < kScratchAttempts; ++attempt) {
    const std::string kept = ScratchName(folder);
    // Without AT_SYMLINK_FOLLOW a symbolic link is kept as itself.
    if (linkat(folder.fd, output.final.c_str(), folder.fd, kept.c_str(), 0) == 0) {
      output.kept = kept;
      return Error();
    }
    if (NoLinks(errno)) {
      output.aside = true;
      return Error();
    }
    if (errno != EEXIST) {
      return LastError(output.final);
    }
  }
  return SystemError(EEXIST, output.final);
}

// Takes the file under `removal.final` away, to a second name: a rename,
// which the rollback undoes. Nothing there is nothing to do; a folder
// there is left alone.
Error TakeAway(OutputFolder& folder, PendingOutput& removal) {
  struct stat info {};
  if (fstatat(folder.fd, removal.final.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : LastError(removal.final);
  }
  return S_ISDIR(info.st_mode) ? Error() : MoveAside(folder, removal);
}

// Puts the new file of `output` under its final name: over the old file
// when one was kept, else only where nothing has appeared meanwhile (an
// old file without a second name is moved aside first).
Error Place(OutputFolder& folder, PendingOutput& output) {
  if (output.aside) {
    Error error = MoveAside(folder, output);
    if (Failed(error)) {
      return error;
    }
  }
  const bool over = !output.kept.empty() && !output.moved;
  const int moved =
      over ? renameat(folder.fd, output.temporary.c_str(), folder.fd, output.final.c_str())
           : RenameNoReplace(folder.fd, output.temporary.c_str(), output.final.c_str());
  if (moved != 0) {
    return LastError(output.final);
  }
  output.temporary.clear();
  output.placed = true;
  output.fresh = output.kept.empty();
  return Error();
}

// Brings every name of the set back to what it was before the commit.
void RollBack(const OutputFolder& folder, OutputSet& set) {
  for (PendingOutput& removal : set.removals) {
    if (removal.moved) {
      static_cast<void>(
          renameat(folder.fd, removal.kept.c_str(), folder.fd, removal.final.c_str()));
      removal.kept.clear();
      removal.moved = false;
    }
  }
  for (auto output = set.outputs.rbegin(); output != set.outputs.rend(); ++output) {
    if ((output->placed || output->moved) && !output->kept.empty()) {
      // Brought back, or, should even that fail, left under its second
      // name rather than removed with the scratch files.
      static_cast<void>(
          renameat(folder.fd, output->kept.c_str(), folder.fd, output->final.c_str()));
      output->kept.clear();
    } else if (output->placed && StillOurs(folder, output->final, *output)) {
      static_cast<void>(unlinkat(folder.fd, output->final.c_str(), 0));
    }
    output->placed = false;
    output->moved = false;
  }
}

// Removes the temporaries and second names that are left.
void DropScratch(const OutputFolder& folder, OutputSet& set) {
  for (std::vector<PendingOutput>* changes : {&set.outputs, &set.removals}) {
    for (const PendingOutput& change : *changes) {
      for (const std::string* name : {&change.temporary, &change.kept}) {
        if (!name->empty() && unlinkat(folder.fd, name->c_str(), 0) != 0 && errno != ENOENT) {
          set.left.push_back(LastError(*name));
        }
      }
    }
  }
  set.outputs.clear();
  set.removals.clear();
  set.held = false;
}

// Gives the old files second names, puts the new files in place in order
// and takes away the files to go, all before the last output: so that
// until the last output (an input's manifest) is in place, the one before
// it is, and lists every file that a rerun has to take away.
Error CommitInOrder(OutputFolder& folder, OutputSet& set) {
  for (PendingOutput& output : set.outputs) {
    if (!output.placed) {
      Error error = KeepOld(folder, output);
      if (Failed(error)) {
        return error;
      }
    }
  }
  const std::size_t count = set.outputs.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (!set.outputs[i].placed) {
      Error error = Place(folder, set.outputs[i]);
      if (Failed(error)) {
        return error;
      }
    }
  }
  for (PendingOutput& removal : set.removals) {
    Error error = TakeAway(folder, removal);
    if (Failed(error)) {
      return error;
    }
  }
  if (count != 0 && !set.outputs.back().placed) {
    return Place(folder, set.outputs.back());
  }
  return Error();
}

// The process that made the scratch file `name`, or 0 when it is not one.
pid_t ScratchOwner(const char* name) {
  const std::size_t prefix = std::strlen(kScratchPrefix);
  if (std::strncmp(name, kScratchPrefix, prefix) != 0) {
    return 0;
  }
  char* end = nullptr;
  const long pid = std::strtol(name + prefix, &end, 10);
  return end != name + prefix && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Lists the folder, and removes the scratch files of processes that no
// longer run. What cannot be read or removed is left for a later run.
void ListAndTidy(OutputFolder& folder) {
  folder.listed = false;
  folder.names.clear();
  const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) {
      static_cast<void>(close(fd));
    }
    return;
  }
  const pid_t self = getpid();
  errno = 0;
  for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    const pid_t owner = ScratchOwner(entry->d_name);
    if (owner != 0 && owner != self && kill(owner, 0) != 0 && errno == ESRCH) {
      static_cast<void>(unlinkat(folder.fd, entry->d_name, 0));
    } else if (owner == 0 && folder.keepNames) {
      folder.names.emplace(entry->d_name);
    }
    errno = 0;
  }
  // readdir ends with errno untouched, or set on a failure.
  folder.listed = folder.keepNames && errno == 0;
  static_cast<void>(closedir(dir));
}

// Whether `name` is a regular file of its own (no other link to it) that
// already holds exactly the `size` bytes of `data`, so that the output can
// leave it alone, times and all. Any doubt is a no.
bool HoldsAlready(const OutputFolder& folder, const std::string& name, const std::uint8_t* data,
                  std::size_t size) {
  if (!MayHaveHeld(folder, name)) {
    return false;
  }
  const int fd =
      openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  const bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                    info.st_size >= 0 && static_cast<unsigned long long>(info.st_size) == size &&
                    ReadsExactly(fd, data, size);
  static_cast<void>(close(fd));
  return same;
}

}  // namespace

Error OpenOutputFolder(const std::string& path, OutputFolder& folder) {
  if (folder.fd >= 0 && folder.path == path) {
    return Error();
  }
  CloseOutputFolder(folder);
  folder.path = path;
  folder.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) {
    return LastError(path);
  }
  ListOutputFolder(folder);
  return Error();
}

void ListOutputFolder(OutputFolder& folder) {
  folder.listed = false;
  folder.names.clear();
  try {
    // A run of many inputs lists the folder, for their names and for what
    // killed runs left; a run of one, a build step's, does not, since in a
    // folder of many files the listing would cost more than its work.
    if (folder.keepNames) {
      ListAndTidy(folder);
    }
  } catch (const std::bad_alloc&) {
    folder.listed = false;
    folder.names.clear();
  }
}

bool MayHaveHeld(const OutputFolder& folder, const std::string& name) {
  return !folder.listed || folder.names.count(name) != 0;
}

void CloseOutputFolder(OutputFolder& folder) {
  if (folder.fd >= 0) {
    static_cast<void>(close(folder.fd));
  }
  folder.fd = -1;
}

Error AddOutput(OutputFolder& folder, OutputSet& set, const std::string& name,
                const std::uint8_t* data, std::size_t size) {
  if (HoldsAlready(folder, name, data, size)) {
    return Error();
  }
  const int fd = folder.unnamedFiles
                     ? openat(folder.fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kNewFileMode)
                     : -1;
  if (fd < 0) {
    return WriteTemporary(folder, set, name, data, size);
  }
  return WriteUnnamed(fd, folder, set, name, data, size);
}

void RemoveAtCommit(OutputSet& set, const std::string& name) {
  PendingOutput removal;
  removal.final = name;
  set.removals.push_back(std::move(removal));
  set.held = true;
}

Error CommitOutputs(OutputFolder& folder, OutputSet& set) {
  Error error = CommitInOrder(folder, set);
  if (Failed(error)) {
    RollBack(folder, set);
  }
  DropScratch(folder, set);
  return error;
}

void DiscardOutputs(const OutputFolder& folder, OutputSet& set) {
  RollBack(folder, set);
  DropScratch(folder, set);
}
