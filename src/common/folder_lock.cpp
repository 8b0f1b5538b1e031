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

// A folder to lock, open, by the file it is.
struct Folder {
  int fd = -1;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// Waits for the lock of the folder open at `fd`: whether it is held, or,
// in `stopped`, a stop signal came first.
bool Lock(int fd, bool& stopped) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return false;  // no locks here
    }
    if (StopRequested()) {
      stopped = true;
      return false;
    }
    const timespec wait{0, kWaitNanoseconds};
    static_cast<void>(nanosleep(&wait, nullptr));
  }
  return true;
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
  MakeRoomFor(paths.size());
  std::vector<Folder> order;
  order.reserve(paths.size());
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0) {
      order.push_back(Folder{fd, info.st_dev, info.st_ino});
    } else if (fd >= 0) {
      static_cast<void>(close(fd));
    }
  }
  const auto key = [](const Folder& f) { return std::make_tuple(f.device, f.inode); };
  std::sort(order.begin(), order.end(),
            [&key](const Folder& a, const Folder& b) { return key(a) < key(b); });
  locks.held.reserve(locks.held.size() + order.size());
  bool stopped = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The same folder under another path is locked once.
    const bool again = i > 0 && key(order[i]) == key(order[i - 1]);
    if (!again && !stopped && Lock(order[i].fd, stopped)) {
      locks.held.push_back(order[i].fd);
    } else {
      static_cast<void>(close(order[i].fd));
    }
  }
  if (stopped) {
    UnlockFolders(locks);
    return StoppedError();
  }
  return Error();
}

void UnlockFolders(FolderLocks& locks) {
  for (const int fd : locks.held) {
    static_cast<void>(close(fd));
  }
  locks.held.clear();
}
