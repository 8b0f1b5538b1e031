#include "tile/parent_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

constexpr mode_t kNewFolderMode = 0777;

// Opens the folder `name` inside the folder `at`, never through a symbolic
// link, making it when it is missing: its descriptor, or -1 with errno set.
int OpenOrMake(int at, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name, flags);
  if (fd < 0 && errno == ENOENT) {
    // Another thread may make it at the same time; either way it is there.
    if (mkdirat(at, name, kNewFolderMode) != 0 && errno != EEXIST) {
      return -1;
    }
    fd = openat(at, name, flags);
  }
  return fd;
}

// Whether `name` in the folder `at` is a symbolic link, which opening it
// as a folder without following it refuses as not a folder.
bool IsLink(int at, const char* name) {
  struct stat info {};
  return fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool FolderBelow(const std::string& path, std::string& below) {
  const std::filesystem::path folder =
      std::filesystem::path(path).parent_path().lexically_normal().relative_path();
  std::string joined;
  for (const std::filesystem::path& part : folder) {
    const std::string name = part.string();
    if (name == "..") {
      return false;
    }
    if (name.empty() || name == ".") {
      continue;
    }
    joined += joined.empty() ? name : "/" + name;
  }
  below = joined;
  return true;
}

Error OpenFolderBelow(const std::string& root, const std::string& below, const std::string& path,
                      OutputFolder& folder) {
  if (folder.fd >= 0 && folder.path == path) {
    return Error{};
  }
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return SystemError(errno, root);
  }
  std::string reached = root;
  for (const std::filesystem::path& part : std::filesystem::path(below)) {
    reached += "/" + part.string();
    const int next = OpenOrMake(fd, part.c_str());
    const int number = errno;
    const bool link = next < 0 && IsLink(fd, part.c_str());
    static_cast<void>(close(fd));
    if (link) {
      Error error = InputError("a symbolic link, which --parents does not follow");
      error.path = reached;
      return error;
    }
    if (next < 0) {
      return SystemError(number, reached);
    }
    fd = next;
  }
  CloseOutputFolder(folder);
  folder.path = path;
  folder.fd = fd;
  // The names it holds, not those of the folder open before.
  ListOutputFolder(folder);
  return Error{};
}
