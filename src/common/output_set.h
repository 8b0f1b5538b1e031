// A set of output files written together into one folder, such as the
// files of one input, all or nothing: once the set is committed, each of
// its names holds the new file; when anything fails, each name holds
// exactly what it held before (the same file, bytes, links and all), and
// nothing new is left.
//
//   OpenOutputFolder   the folder, kept open from one set to the next; on
//                      opening, what killed runs left there is removed
//   AddOutput          one output, written in full before it has a name
//   RemoveAtCommit     an old file that the commit removes
//   CommitOutputs      the whole set put in place, the last output last
//   DiscardOutputs     every output of the set removed, nothing replaced
//   CloseOutputFolder  the folder closed once no set is left for it
//
// How: an output whose name is free is linked into place as soon as it is
// complete (it replaces nothing, so a failure only removes it again), as
// long as no output before it waits and nothing is to be removed. One
// whose name is taken waits under a temporary name, and so does every
// output after it. The commit first gives
// every file it will replace a second name (a hard link), then renames the
// new files over the old ones in order, then takes the files to go away to
// second names of their own, and only then puts the last output in place:
// a run killed before that leaves the last output as it was, which for an
// input is its previous manifest, listing all that a rerun has to remove.
// On any failure it renames the old files back and removes the new ones.
// Only at the end are the second names dropped; one that cannot be is
// listed in the set's `left`.
//
// Where the file system has no hard links and no RENAME_NOREPLACE (FAT and
// exFAT through FUSE), an old file is renamed to its second name just
// before the new file is renamed to its name, and a name is checked to be
// free before a file is renamed to it: the folder's lock (folder_lock.h)
// keeps other runs of the tool out meanwhile.
//
// Temporary and second names are ".timtex-tile-<pid>-<thread>-<n>", short
// enough for any folder that takes the final names. A run that is killed
// (SIGKILL, a power loss) can leave such files, and, during a commit, an
// input with some new and some old files; the next run of several inputs
// that opens the folder (keepNames) removes the files of processes that no
// longer run.
//
// Every error is a system call's errno; its `path` is the folder itself
// for OpenOutputFolder, else the final name, relative to the folder, of
// the output the failure is about.
#ifndef TIMTEX_COMMON_OUTPUT_SET_H
#define TIMTEX_COMMON_OUTPUT_SET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"

// What starts every temporary and second name.
constexpr const char* kScratchPrefix = ".timtex-tile-";

// The folder that outputs are written into. Files are made and renamed
// relative to its descriptor, so that its path is looked up once, not for
// every file. The prefix and sequence make scratch names unique; they
// carry on from one folder to the next.
struct OutputFolder {
  std::string path;    // as given to OpenOutputFolder
  int fd = -1;         // -1 when not open
  std::string prefix;  // "<pid>-<thread>-", so that no two threads or runs pick the same name
  unsigned long long sequence = 0;  // of the next scratch name
  // Whether an output is first written to an unnamed file (O_TMPFILE),
  // linked into the folder only when complete. That costs half of creating
  // a temporary name and renaming it, which matters in a batch of small
  // files. False makes every output go through a named temporary, as where
  // the system cannot do it; tests turn it off to run that path.
  bool unnamedFiles = true;
  // With `keepNames`, the names the folder held when it was opened, when
  // they could all be read: what an earlier run left there. Looking a name
  // up here spares a failed open in a folder that other threads are
  // writing into, which costs them all a wait; a run of one input has no
  // such threads, and would pay for listing a large folder instead.
  bool keepNames = false;
  bool listed = false;
  std::unordered_set<std::string> names;
};

// A name the set changes: an output, or an old file to remove.
struct PendingOutput {
  std::string final;      // relative to the folder
  std::string temporary;  // where the new file waits; empty once it is under `final`
  std::string kept;       // the second name of the old file under `final`, during a commit
  bool placed = false;    // the new file is under `final`
  bool aside = false;     // the old file has no second name yet: moved aside when placing
  bool moved = false;     // the old file is under `kept` only, no longer under `final`
  bool fresh = false;     // and nothing was there before it
  // The new file, to tell it from one that another run put there since.
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// The set: its outputs in the order they were added, which is the order in
// which they go into place, and the old files it removes.
struct OutputSet {
  std::vector<PendingOutput> outputs;
  std::vector<PendingOutput> removals;
  // Whether an output waits for the commit under a temporary name, or a
  // file is to be removed: every output added after that waits too, even
  // where its name is free, so that the outputs take their names in the
  // order they were added and the last (an input's manifest) comes last.
  bool held = false;
  // The temporary and second names that CommitOutputs or DiscardOutputs
  // could not remove: each the errno of its removal, with the file's name
  // in the folder as `path`. They stay until the caller takes them; what
  // the set wrote is right either way.
  std::vector<Error> left;
};

// Opens the folder at `path` for writing, unless `folder` has it open
// already; another folder it had open is closed first. The scratch files
// of processes that no longer run are removed from it.
Error OpenOutputFolder(const std::string& path, OutputFolder& folder);

// Takes the listing of the folder open in `folder`, as OpenOutputFolder
// does, in place of whatever it held: for a folder opened otherwise.
void ListOutputFolder(OutputFolder& folder);

// Whether the folder may hold `name` from before it was opened: false only
// when its listing then did not have it.
bool MayHaveHeld(const OutputFolder& folder, const std::string& name);

// Closes the folder, if open.
void CloseOutputFolder(OutputFolder& folder);

// Writes `size` bytes of `data` as the output `name` of `set`, in full,
// then names it: `name` itself when nothing is there, else a temporary
// name, created exclusively. A file of its own already under `name` that
// holds exactly these bytes is left alone, times and all, so that what is
// built from it need not be built again. A new file has kNewFileMode less the umask.
// On failure nothing of this output is left; the outputs before it stay.
Error AddOutput(OutputFolder& folder, OutputSet& set, const std::string& name,
                const std::uint8_t* data, std::size_t size);

// Makes the commit of `set` remove the file `name` (relative to the folder)
// if there is one, as part of the set.
void RemoveAtCommit(OutputSet& set, const std::string& name);

// Puts every output of `set` under its final name, in the order they were
// added, and removes the files asked for. On failure every name is as it
// was before the set, and no new file is left. Either way the set is empty
// afterwards.
Error CommitOutputs(OutputFolder& folder, OutputSet& set);

// Removes every output of `set`, under whichever name it is now, and
// empties the set. No old file is touched.
void DiscardOutputs(const OutputFolder& folder, OutputSet& set);

#endif  // TIMTEX_COMMON_OUTPUT_SET_H
