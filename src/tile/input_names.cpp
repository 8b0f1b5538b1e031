#include "tile/input_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tile/manifest.h"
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

// The folder keys of the folders named so far.
struct FolderKeys {
  std::unordered_map<std::string, std::string> known;
};

const std::string& KeyOf(FolderKeys& keys, const std::string& folder) {
  auto found = keys.known.find(folder);
  if (found == keys.known.end()) {
    found = keys.known.emplace(folder, FolderKey(folder)).first;
  }
  return found->second;
}

// The key of the folder a job's files go to. With --parents, the output
// folder is told apart as a file and the folders below it by name, as they
// are made and opened: they may not exist yet.
std::string JobFolderKey(FolderKeys& keys, const Job& job) {
  if (job.root.empty()) {
    return KeyOf(keys, job.folder);
  }
  return KeyOf(keys, job.root) + (job.below.empty() ? "" : "/" + job.below);
}

// Who has a name: the input, and whether the name is that input itself.
struct Owner {
  std::size_t input = 0;
  bool isInput = false;
};

std::string ParentOf(const char* path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Whether `path` names a file under /dev or /proc, as spelt (made absolute
// and lexically normal, with no link followed, since /dev/stdin leads to
// whatever standard input is): a device, a pipe or a process's file, whose
// folder is no place for the files made of it.
bool UnderSystemFolder(const char* path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return false;
  }
  const std::filesystem::path normal = absolute.lexically_normal();
  auto part = normal.begin();
  const auto end = normal.end();
  if (part == end || *part != "/" || ++part == end) {
    return false;
  }
  return *part == "dev" || *part == "proc";
}

// The device and inode of the file open at `fd` or found at `path`
// (through links), into `file`; false when there is none.
bool FileOf(int fd, const char* path, std::pair<unsigned long long, unsigned long long>& file) {
  struct stat info {};
  if ((fd >= 0 ? fstat(fd, &info) : stat(path, &info)) != 0) {
    return false;
  }
  file = {info.st_dev, info.st_ino};
  return true;
}

}  // namespace

Job MakeJob(const char* path, const char* outputDir) {
  const std::filesystem::path input(path);
  Job job;
  job.path = path;
  job.standardInput = std::strcmp(path, "-") == 0;
  job.stem = job.standardInput ? kStandardInputStem : input.filename().stem().string();
  struct stat info {};
  job.regular = !job.standardInput && !UnderSystemFolder(path) &&
                (stat(path, &info) != 0 || S_ISREG(info.st_mode));
  if (outputDir != nullptr) {
    job.folder = outputDir;
  } else if (!job.regular) {
    job.folder = ".";  // never the folder of a device or a pipe, such as /dev
  } else {
    job.folder = ParentOf(path);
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

std::vector<std::string> OutputNames(const Job& job, bool preview, const TileSetSettings& set) {
  std::vector<std::string> names;
  if (set.bank) {
    names.push_back(BankFileName(job.stem));
    if (SharesTextures(set.sharing)) {
      names.push_back(MapFileName(job.stem));
    }
  } else if (SharesTextures(set.sharing)) {
    for (std::size_t k = 0; k < job.rows * job.columns; ++k) {
      names.push_back(SharedTextureFileName(job.stem, k));
    }
  } else {
    for (std::size_t r = 0; r < job.rows; ++r) {
      for (std::size_t c = 0; c < job.columns; ++c) {
        names.push_back(TileFileName(job.stem, job.rows, job.columns, r, c));
      }
    }
  }
  if (set.header) {
    names.push_back(HeaderFileName(job.stem));
  }
  if (set.tiled) {
    names.push_back(TiledMapFileName(job.stem));
    names.push_back(TiledTilesetFileName(job.stem));
    names.push_back(TilesetImageFileName(job.stem));
  }
  if (preview) {
    names.push_back(PreviewFileName(job.stem));
  }
  names.push_back(ManifestName(job.stem));
  return names;
}

bool MayBeFileOf(const std::string& stem, const std::string& name) {
  if (IsTileFileOf(stem, name)) {
    return true;
  }
  Job every;
  every.stem = stem;
  TileSetSettings all;
  all.bank = true;
  all.sharing.unique = true;  // the bank's map too
  all.header = true;
  all.tiled = true;
  const std::vector<std::string> names = OutputNames(every, true, all);
  return std::find(names.begin(), names.end(), name) != names.end();
}

void ListRunFiles(std::vector<Job>& jobs, bool preview, const TileSetSettings& set,
                  const char* paletteFile, RunFiles& run) {
  FolderKeys keys;
  std::pair<unsigned long long, unsigned long long> file;
  for (Job& job : jobs) {
    job.folderKey = JobFolderKey(keys, job);
    if (FileOf(job.standardInput ? STDIN_FILENO : -1, job.path, file)) {
      run.read.insert(file);
    }
    const std::string name = std::filesystem::path(job.path).filename().string();
    run.writers[KeyOf(keys, ParentOf(job.path)) + "/" + name] = "/";
  }
  if (paletteFile != nullptr && FileOf(-1, paletteFile, file)) {
    run.read.insert(file);
  }
  for (const Job& job : jobs) {
    run.stems.insert(job.folderKey + "/" + job.stem);
    for (const std::string& name : OutputNames(job, preview, set)) {
      run.writers.emplace(job.folderKey + "/" + name, job.stem);
    }
  }
}

bool OtherInputUses(const RunFiles& run, const Job& job, const std::string& name,
                    unsigned long long device, unsigned long long inode) {
  if (run.read.count({device, inode}) != 0) {
    return true;
  }
  const auto writer = run.writers.find(job.folderKey + "/" + name);
  if (writer != run.writers.end() && writer->second != job.stem) {
    return true;
  }
  // The name can be a texture's of another input only if its stem is this
  // one's followed by "-": those are together in the ordered set.
  const std::string prefix = job.folderKey + "/" + job.stem + "-";
  for (auto other = run.stems.lower_bound(prefix);
       other != run.stems.end() && other->compare(0, prefix.size(), prefix) == 0; ++other) {
    if (IsTileFileOf(other->substr(job.folderKey.size() + 1), name)) {
      return true;
    }
  }
  return false;
}

std::vector<bool> TilesMayClash(const std::vector<Job>& jobs) {
  FolderKeys keys;
  // What a tile's name could meet, by folder: the stems of the inputs whose
  // files go there, and the names of the inputs there that end in .tex.
  std::unordered_map<std::string, std::set<std::string>> stems;
  std::unordered_map<std::string, std::set<std::string>> texFiles;
  for (const Job& job : jobs) {
    stems[JobFolderKey(keys, job)].insert(job.stem);
    const std::string file = std::filesystem::path(job.path).filename().string();
    if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".tex") == 0) {
      texFiles[KeyOf(keys, ParentOf(job.path))].insert(file);
    }
  }
  // Whether a name of `names` starts with `prefix`.
  const auto anyStartsWith = [](const std::set<std::string>& names, const std::string& prefix) {
    const auto next = names.lower_bound(prefix);
    return next != names.end() && next->compare(0, prefix.size(), prefix) == 0;
  };
  // A tile's name is STEM.tex or STEM-...; it can be another name of the
  // run only where another stem, or a .tex input, starts with "STEM-", or
  // the input STEM.tex is there. The other input's tiles may meet it too.
  std::vector<bool> may(jobs.size(), false);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string folder = JobFolderKey(keys, jobs[i]);
    const std::string prefix = jobs[i].stem + "-";
    if (anyStartsWith(stems[folder], prefix) || anyStartsWith(texFiles[folder], prefix) ||
        texFiles[folder].count(jobs[i].stem + ".tex") != 0) {
      may[i] = true;
      for (std::size_t j = 0; j < jobs.size(); ++j) {
        may[j] = may[j] || (jobs[j].stem.compare(0, prefix.size(), prefix) == 0 &&
                            JobFolderKey(keys, jobs[j]) == folder);
      }
    }
  }
  return may;
}

std::vector<Clash> FindClashes(const std::vector<Job>& jobs, bool preview,
                               const TileSetSettings& set) {
  FolderKeys keys;
  std::unordered_map<std::string, Owner> owners;
  // The inputs themselves first, so that an output over any of them is
  // seen whatever the order.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string name = std::filesystem::path(jobs[i].path).filename().string();
    owners.emplace(KeyOf(keys, ParentOf(jobs[i].path)) + "/" + name, Owner{i, true});
  }
  std::vector<Clash> clashes;
  std::set<std::pair<std::size_t, std::size_t>> reported;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string folder = JobFolderKey(keys, jobs[i]) + "/";
    for (const std::string& name : OutputNames(jobs[i], preview, set)) {
      const auto inserted = owners.emplace(folder + name, Owner{i, false});
      const Owner& owner = inserted.first->second;
      if (inserted.second || (owner.input == i && !owner.isInput)) {
        continue;
      }
      const std::size_t first = std::min(owner.input, i);
      const std::size_t second = std::max(owner.input, i);
      if (reported.emplace(first, second).second) {
        Clash clash;
        clash.first = owner.isInput ? i : first;
        clash.second = owner.isInput ? owner.input : second;
        clash.overInput = owner.isInput;
        clash.file = jobs[i].folder + "/" + name;
        clashes.push_back(std::move(clash));
      }
    }
  }
  return clashes;
}
