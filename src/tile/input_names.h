// Where the files of each input go and what they are called, and the
// inputs of one run that would write the same names.
#ifndef TIMTEX_TILE_INPUT_NAMES_H
#define TIMTEX_TILE_INPUT_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

// One input and where its files go: `folder` (the output folder, or the
// input's own), and the stem of every name (the input's name without its
// extension). With --parents, `folder` is `root`, the output folder, with
// `below` (tile/parent_folders.h) after it, when that is not empty.
struct Job {
  const char* path = nullptr;
  std::string folder;
  std::string stem;
  std::string root;
  std::string below;
};

// The job of the input at `path`; `outputDir` is the -o folder, or null.
Job MakeJob(const char* path, const char* outputDir);

// The job of the input at `path` with --parents below `outputDir`; false
// when the path goes up out of it.
bool MakeParentsJob(const char* path, const char* outputDir, Job& job);

// Two inputs that would write the same names in one folder: the indices of
// the earlier and the later one.
struct Clash {
  std::size_t first = 0;
  std::size_t second = 0;
};

// The first clash among `jobs`, in their order; false when there is none.
// Folders are told apart by the file they are, when they exist, else by
// their lexically normal paths; with --parents that is the output folder
// and the folder below it, since no link below it is followed.
bool FindClash(const std::vector<Job>& jobs, Clash& clash);

#endif  // TIMTEX_TILE_INPUT_NAMES_H
