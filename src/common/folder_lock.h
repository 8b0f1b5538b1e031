// The locks that keep two runs of timtex-tile from writing into one folder
// at once: each run that writes takes an exclusive lock (flock) on the
// file kLockName in every folder it writes into, before its first file,
// and holds them to its end, so that a second run waits for the first.
// The folders are locked in one order, by device and inode, so that two
// runs that each write into several cannot each wait for the other.
//
// The lock file is made where it is missing, holds nothing, and is no
// output: the run that held it removes it at its end. A run that finds,
// once it holds the lock, that the file is no longer under the name (the
// run before removed it) opens the name again. A folder where no lock file
// can be had (a read-only folder, a file system without locks, something
// other than a regular file under the name) is written without one, to
// fail, if it does, as it would have.
#ifndef TIMTEX_COMMON_FOLDER_LOCK_H
#define TIMTEX_COMMON_FOLDER_LOCK_H

#include <string>
#include <vector>

#include "common/error.h"

// The lock file's name in each folder.
constexpr const char* kLockName = ".timtex-tile.lock";

// A lock held: the lock file's path and its open descriptor, and which
// file it is, to be removed only if it is still this one.
struct FolderLock {
  std::string path;
  int fd = -1;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

struct FolderLocks {
  std::vector<FolderLock> held;
};

// Locks every folder of `folders` (paths; the same folder under two paths
// is locked once) into `locks`, waiting while another process holds one,
// and looking for a stop signal (process.h) while it waits: StoppedError
// when one comes, with no lock then held. Otherwise no error: a folder
// whose lock cannot be had is left without one.
Error LockFolders(const std::vector<std::string>& folders, FolderLocks& locks);

// Removes the lock files of `locks`, then releases the locks.
void UnlockFolders(FolderLocks& locks);

#endif  // TIMTEX_COMMON_FOLDER_LOCK_H
