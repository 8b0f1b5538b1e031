// Process set-up and output files, shared by every program.
#ifndef TIMTEX_COMMON_PROCESS_H
#define TIMTEX_COMMON_PROCESS_H

#include <cstddef>
#include <cstdint>

// Which of the standard descriptors were closed when the process started.
struct ClosedAtStart {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Makes the process safe for the files it opens, before it opens any:
// - SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe whose reader
//   has gone, or past a file-size limit, fails with EPIPE or EFBIG and takes
//   the program's own error path (a message, an exit status) instead of
//   killing the process without a word;
// - each standard descriptor 0-2 that is closed gets a descriptor on
//   /dev/null, so that no file opened later takes its number and receives
//   what is printed. `closed` says which ones were closed, so that a program
//   can refuse to write its result to a standard output that is not there.
// False when /dev/null cannot be opened: there is then nowhere safe to say
// anything, and the caller ends the run before opening any file.
bool PrepareProcess(ClosedAtStart& closed);

// Whether `path` names the process's own standard output ("-", /dev/stdout
// or its /dev/fd and /proc/self/fd aliases).
bool NamesStandardOutput(const char* path);

// Writes all `size` bytes of `data` to the descriptor `fd`, resuming after
// interruptions and partial writes. 0, or the errno of the write that
// failed.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// Writes `size` bytes of `data` as the whole file at `path` and closes it.
// An existing file is truncated in place and rewritten (keeping its links,
// mode and owner, and working for devices and FIFOs); a missing one is
// created, and so is the missing target of a symbolic link. Returns 0, or
// the errno of the step that failed; `opened` tells whether the file could
// be opened at all. When the write or the close fails, a file that this
// call created is removed again: a partial new file would look up to date
// to a build tool. A file that was there before is left truncated or partly
// written; it is not ours to delete.
int WriteOutputFile(const char* path, const std::uint8_t* data, std::size_t size, bool& opened);

#endif  // TIMTEX_COMMON_PROCESS_H
