// The locks that keep two runs of timtex-tile from writing into one folder
// at once: each run that writes takes an exclusive lock (flock) on every
// folder it writes into, the folder itself, before its first file, and
// holds them to its end, so that a second run waits for the first. The
// folders are locked in one order, by device and inode, so that two runs
// that each write into several cannot each wait for the other.
//
// Locking the folder itself, rather than a file in it, leaves nothing in
// the folder and costs no file's creation, which a build of one run per
// image would pay for every image. A folder that cannot be locked (a file
// system without locks on folders) is written without one.
#ifndef TIMTEX_COMMON_FOLDER_LOCK_H
#define TIMTEX_COMMON_FOLDER_LOCK_H

#include <string>
#include <vector>

#include "common/error.h"

// The locks held: an open descriptor of each folder.
struct FolderLocks {
  std::vector<int> held;
};

// Locks every folder of `folders` (paths; the same folder under two paths
// is locked once) into `locks`, waiting while another process holds one,
// and looking for a stop signal (process.h) while it waits: StoppedError
// when one comes, with no lock then held. Otherwise no error: a folder
// that cannot be opened or locked is left without a lock.
Error LockFolders(const std::vector<std::string>& folders, FolderLocks& locks);

// Releases the locks of `locks`.
void UnlockFolders(FolderLocks& locks);

#endif  // TIMTEX_COMMON_FOLDER_LOCK_H
