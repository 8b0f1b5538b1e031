// A set of output files written together into one folder, such as the
// files of one input, so that no name ever shows a partial file: each
// output is written in full before it gets a name, its final name at once
// when that is free, else a temporary one that a commit renames over the
// file there. A set that fails is discarded, every output of it removed.
//
//   OpenOutputFolder   the folder, kept open from one set to the next
//   AddOutput          one output, written in full and named
//   CommitOutputs      every output under a temporary name put in place
//   DiscardOutputs     every output of the set removed
//   CloseOutputFolder  the folder closed once no set is left for it
//
// Every error is a system call's errno; its `path` is the folder itself
// for OpenOutputFolder, else the final name, relative to the folder, of
// the output that failed.
#ifndef TIMTEX_COMMON_OUTPUT_SET_H
#define TIMTEX_COMMON_OUTPUT_SET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

// The folder that outputs are written into. Files are made and renamed
// relative to its descriptor, so that its path is looked up once, not for
// every file. The prefix and sequence make temporary names unique; they
// carry on from one folder to the next.
struct OutputFolder {
  std::string path;    // as given to OpenOutputFolder
  int fd = -1;         // -1 when not open
  std::string prefix;  // "<pid>-<thread>-", so that no two threads or runs pick the same name
  unsigned long long sequence = 0;  // of the next temporary name
  // Whether an output is first written to an unnamed file (O_TMPFILE),
  // linked into the folder only when complete. That costs half of creating
  // a temporary name and renaming it, which matters in a batch of small
  // files. False makes every output go through a named temporary, as where
  // the system cannot do it; tests turn it off to run that path.
  bool unnamedFiles = true;
};

// An output of a set, and where it is: under a temporary name until a
// commit renames it over the file of its final name, or already in place.
struct PendingOutput {
  std::string temporary;  // both names relative to the folder
  std::string final;
  bool inPlace = false;
};

// The outputs written so far, in the order they were added.
struct OutputSet {
  std::string stem;  // temporary names are ".<stem>.<prefix><sequence>"
  std::vector<PendingOutput> outputs;
};

// Opens the folder at `path` for writing, unless `folder` has it open
// already; another folder it had open is closed first.
Error OpenOutputFolder(const std::string& path, OutputFolder& folder);

// Closes the folder, if open.
void CloseOutputFolder(OutputFolder& folder);

// Writes `size` bytes of `data` as the output `name` of `set`, in full,
// then names it: `name` itself when nothing is there, else a temporary
// name, created exclusively. A new file has kNewFileMode less the umask.
// On failure nothing of this output is left; the outputs before it stay.
Error AddOutput(OutputFolder& folder, OutputSet& set, const std::string& name,
                const std::uint8_t* data, std::size_t size);

// Renames every output of `set` still under a temporary name over the file
// of its final name, in the order they were added. On failure the outputs
// before the one that failed are in place, it and those after it not.
Error CommitOutputs(const OutputFolder& folder, OutputSet& set);

// Removes every output of `set`, under whichever name it is now, and
// empties the set. A file that an output replaced is not brought back.
void DiscardOutputs(const OutputFolder& folder, OutputSet& set);

#endif  // TIMTEX_COMMON_OUTPUT_SET_H
