// Output files, shared by every program: writing a descriptor in full, and
// writing the whole file at a path.
#ifndef TIMTEX_COMMON_OUTPUT_FILE_H
#define TIMTEX_COMMON_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/error.h"

// The mode a new output file is created with, less the umask: readable and
// writable by everyone, as fopen(path, "wb") would make it.
constexpr mode_t kNewFileMode = 0666;

// Whether `path` names the process's own standard output ("-", /dev/stdout
// or its /dev/fd and /proc/self/fd aliases).
bool NamesStandardOutput(const char* path);

// Writes all `size` bytes of `data` to the descriptor `fd`, resuming after
// interruptions and partial writes. On failure, the errno of the write that
// failed (EIO for a write that wrote nothing), with no path.
Error WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// Writes `size` bytes of `data` as the whole file at `path` and closes it.
// A regular file that already holds exactly those bytes, and that this
// process may write, is left alone, times and all, so that a build tool
// sees an unchanged output as unchanged (it is read to be compared, never
// opened for writing, so its content survives any failure). Any other
// existing file is truncated in place and rewritten (keeping its links,
// mode and owner, and working for devices and FIFOs); a missing one is
// created, and so is the missing target of a symbolic link. On failure, the
// errno of the step that failed, with `path` as the error's path; `opened`
// tells whether the file could be opened at all. When the write or the
// close fails, a file that this call created is removed again: a partial
// new file would look up to date to a build tool. A file that was there
// before is left truncated or partly written; it is not ours to delete.
Error WriteOutputFile(const char* path, const std::uint8_t* data, std::size_t size, bool& opened);

// Whether reading `fd` from where it is gives exactly the `size` bytes of
// `data` and then the end of the file. A failed read counts as a
// difference.
bool ReadsExactly(int fd, const std::uint8_t* data, std::size_t size);

#endif  // TIMTEX_COMMON_OUTPUT_FILE_H
