#include "common/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <tuple>

#include "common/process.h"

namespace {

// How long a waiting run sleeps between two tries of a lock.
constexpr long kWaitNanoseconds = 20L * 1000 * 1000;

// Descriptors left to the run besides its locks, when a run of many folders
// raises its limit on them.
constexpr rlim_t kSpareDescriptors = 256;

// A folder to lock, by the file it is.
struct Folder {
  std::string path;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// How one try of a folder's lock ended.
enum class Outcome { kHeld, kNone, kStopped, kAgain };

// Opens the lock file of `folder` (made when missing) and waits for its
// lock: kHeld with `lock` filled, kNone when the folder can have none,
// kStopped on a stop signal, kAgain when the file held is no longer under
// the name.
Outcome TryLock(const Folder& folder, FolderLock& lock) {
  const int dir = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return Outcome::kNone;
  }
  // Read-only is enough for flock; O_NONBLOCK, in case something other than
  // a regular file is there, which is then given up.
  const int fd = openat(dir, kLockName,
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    if (fd >= 0) {
      static_cast<void>(close(fd));
    }
    static_cast<void>(close(dir));
    return Outcome::kNone;
  }
  Outcome outcome = Outcome::kHeld;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      outcome = Outcome::kNone;  // no locks on this file system
      break;
    }
    if (StopRequested()) {
      outcome = Outcome::kStopped;
      break;
    }
    const timespec wait{0, kWaitNanoseconds};
    static_cast<void>(nanosleep(&wait, nullptr));
  }
  struct stat named {};
  if (outcome == Outcome::kHeld &&
      (fstatat(dir, kLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
       named.st_ino != opened.st_ino)) {
    outcome = Outcome::kAgain;
  }
  static_cast<void>(close(dir));
  if (outcome != Outcome::kHeld) {
    static_cast<void>(close(fd));
    return outcome;
  }
  lock.path = folder.path + "/" + kLockName;
  lock.fd = fd;
  lock.device = opened.st_dev;
  lock.inode = opened.st_ino;
  return outcome;
}

// Makes room for `count` more descriptors, where the soft limit would not
// leave enough and the hard limit allows it.
void MakeRoomFor(std::size_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  const rlim_t wanted = static_cast<rlim_t>(count) + kSpareDescriptors;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    static_cast<void>(setrlimit(RLIMIT_NOFILE, &limit));
  }
}

}  // namespace

Error LockFolders(const std::vector<std::string>& folders, FolderLocks& locks) {
  std::vector<std::string> paths = folders;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<Folder> order;
  order.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      order.push_back(Folder{path, info.st_dev, info.st_ino});
    }
  }
  const auto key = [](const Folder& f) { return std::make_tuple(f.device, f.inode); };
  std::sort(order.begin(), order.end(),
            [&key](const Folder& a, const Folder& b) { return key(a) < key(b); });
  order.erase(std::unique(order.begin(), order.end(),
                          [&key](const Folder& a, const Folder& b) { return key(a) == key(b); }),
              order.end());
  MakeRoomFor(order.size());
  locks.held.reserve(locks.held.size() + order.size());
  for (const Folder& folder : order) {
    FolderLock lock;
    Outcome outcome = Outcome::kAgain;
    while (outcome == Outcome::kAgain) {
      outcome = TryLock(folder, lock);
    }
    if (outcome == Outcome::kStopped) {
      UnlockFolders(locks);
      return StoppedError();
    }
    if (outcome == Outcome::kHeld) {
      locks.held.push_back(lock);
    }
  }
  return Error();
}

void UnlockFolders(FolderLocks& locks) {
  for (const FolderLock& lock : locks.held) {
    struct stat named {};
    if (lstat(lock.path.c_str(), &named) == 0 && named.st_dev == lock.device &&
        named.st_ino == lock.inode) {
      static_cast<void>(unlink(lock.path.c_str()));
    }
    static_cast<void>(close(lock.fd));
  }
  locks.held.clear();
}
