#include "tile/input_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>
#include <utility>

#include "tile/parent_folders.h"

namespace {

// What tells two folders apart: the file they are, when they exist.
std::string FolderKey(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  return "?" + std::filesystem::path(folder).lexically_normal().string();
}

}  // namespace

Job MakeJob(const char* path, const char* outputDir) {
  const std::filesystem::path input(path);
  Job job;
  job.path = path;
  job.stem = input.filename().stem().string();
  if (outputDir != nullptr) {
    job.folder = outputDir;
  } else {
    job.folder = input.parent_path().string();
    if (job.folder.empty()) {
      job.folder = ".";
    }
  }
  return job;
}

bool MakeParentsJob(const char* path, const char* outputDir, Job& job) {
  Job made = MakeJob(path, outputDir);
  if (!FolderBelow(path, made.below)) {
    return false;
  }
  made.root = outputDir;
  if (!made.below.empty()) {
    made.folder = made.root + "/" + made.below;
  }
  job = std::move(made);
  return true;
}

bool FindClash(const std::vector<Job>& jobs, Clash& clash) {
  std::unordered_map<std::string, std::string> folderKeys;
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    // With --parents, the output folder is told apart as a file and the
    // folders below it by name, as they are made and opened.
    const std::string& folder = job.root.empty() ? job.folder : job.root;
    auto known = folderKeys.find(folder);
    if (known == folderKeys.end()) {
      known = folderKeys.emplace(folder, FolderKey(folder)).first;
    }
    const std::string below = job.root.empty() ? "" : "/" + job.below;
    const auto inserted = seen.emplace(known->second + below + "/" + job.stem, i);
    if (!inserted.second) {
      clash.first = inserted.first->second;
      clash.second = i;
      return true;
    }
  }
  return false;
}
