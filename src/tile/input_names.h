// Where the files of each input go and what they are called, and the
// names that two inputs of one run, or an input and another's output,
// would share.
#ifndef TIMTEX_TILE_INPUT_NAMES_H
#define TIMTEX_TILE_INPUT_NAMES_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "tile/tile_set_files.h"

// One input and where its files go: `folder` (the output folder, or the
// input's own; the current folder for an input that is not a regular file,
// such as a pipe, or that is under /dev or /proc, such as /dev/stdin), and
// the stem of every name (the input's name without its extension;
// kStandardInputStem for "-", standard input). With --parents, `folder` is `root`, the
// output folder, with `below` (tile/parent_folders.h) after it, when that
// is not empty. `rows` and `columns` are its tiles, when its first bytes
// have told them (0 while not known). An input that can be read only once,
// such as a pipe, is read whole in advance into `bytes`, or `readError`
// says why it could not be.
struct Job {
  const char* path = nullptr;
  std::string folder;
  std::string stem;
  std::string root;
  std::string below;
  bool regular = true;         // a regular file, outside /dev and /proc
  bool standardInput = false;  // "-": standard input, read once
  std::string folderKey;       // what tells `folder` apart (set by ListRunFiles)
  std::size_t rows = 0;
  std::size_t columns = 0;
  bool readInAdvance = false;
  std::vector<std::uint8_t> bytes;
  Error readError;
};

// The stem of the files of "-", standard input, as of /dev/stdin.
constexpr const char* kStandardInputStem = "stdin";

// The job of the input at `path` ("-" for standard input); `outputDir` is
// the -o folder, or null.
Job MakeJob(const char* path, const char* outputDir);

// The job of the input at `path` with --parents below `outputDir`; false
// when the path goes up out of it.
bool MakeParentsJob(const char* path, const char* outputDir, Job& job);

// The names, in the job's folder, of every file the job writes, as far as
// they are known: its textures once `rows` and `columns` are (with -u, every
// STEM-N.tex that many tiles could need), or its bank (and the map beside
// it when tiles share textures); the header and Tiled
// files asked for; its preview when asked for; its manifest.
std::vector<std::string> OutputNames(const Job& job, bool preview, const TileSetSettings& set);

// Whether `name` is one that a file of the input `stem` can have: a
// texture's, or one of the names OutputNames gives it with every option.
bool MayBeFileOf(const std::string& stem, const std::string& name);

// What the inputs of a run write and read, so that an input's stale files
// that are another input's are left alone: each name the run writes, as
// "FOLDERKEY/NAME", with the stem of the input that writes it, or "/" when
// it is an input itself; the stems of the inputs, as "FOLDERKEY/STEM", for
// the names their textures can have, whatever size their images are (one
// that cannot be read keeps its earlier files); and the files the run
// reads, the inputs and the --palette file, as their devices and inodes.
struct RunFiles {
  std::unordered_map<std::string, std::string> writers;
  std::set<std::string> stems;
  std::set<std::pair<unsigned long long, unsigned long long>> read;
};

// Lists the files of a run into `run`, and sets each job's `folderKey`:
// the names OutputNames gives each input, and the inputs and `paletteFile`
// (null for none). Standard input is the file it is open on.
void ListRunFiles(std::vector<Job>& jobs, bool preview, const TileSetSettings& set,
                  const char* paletteFile, RunFiles& run);

// Whether the file `name` in the folder of `job`, which is the file of
// `device` and `inode` there, is one that another input of `run` writes
// or whose texture's name it is, or an input or a file the run reads.
bool OtherInputUses(const RunFiles& run, const Job& job, const std::string& name,
                    unsigned long long device, unsigned long long inode);

// A name that two inputs would both write, or that an input would write
// over another input (or itself): the indices of the two, the earlier
// first, and the file, as "FOLDER/NAME".
struct Clash {
  std::size_t first = 0;
  std::size_t second = 0;
  bool overInput = false;  // `second` is the input written over
  std::string file;
};

// Which inputs' tile names could be the names of another file of the run,
// so that the clash check needs their sizes: a tile's name starts with the
// stem and ends in ".tex", so only an input whose stem begins the stem of
// another input in the same folder, or the name of an input there that
// ends in ".tex", can clash through its tiles. The rest need not be read
// before they are converted.
std::vector<bool> TilesMayClash(const std::vector<Job>& jobs);

// Every pair of inputs that clash, each pair once, in the order of the
// inputs. Folders are told apart by the file they are, when they exist,
// else by their lexically normal paths; with --parents, the output folder
// so and the folders below it by name, since no link below it is followed.
std::vector<Clash> FindClashes(const std::vector<Job>& jobs, bool preview,
                               const TileSetSettings& set);

#endif  // TIMTEX_TILE_INPUT_NAMES_H
