// Reading an input file whole, with a bound on its size, so that a huge or
// endless input is refused before it fills memory.
#ifndef TIMTEX_COMMON_INPUT_FILE_H
#define TIMTEX_COMMON_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"

// No input larger than this is read: a 4096 x 4096 PNG of 16-bit RGBA,
// stored without compression, is 128 MiB.
constexpr std::size_t kMaxInputBytes = std::size_t{256} * 1024 * 1024;

// Reads the whole file at `path` into `bytes`. A regular file is read in
// one piece of its own size (what it grows by meanwhile is not read), and
// anything else, a pipe or a device, in chunks until its end. It is opened
// without blocking, and what is not a regular file is waited for in a loop
// that looks for a stop signal (process.h): a FIFO with no writer waits
// for one, and StoppedError ends the wait on a stop signal. Errors have
// no path, being about the input itself: kInput "file is larger than 256
// MiB, the most an input may be" for a file larger than kMaxInputBytes,
// kNoMemory when its bytes do not fit in memory, else the errno of the open
// or read that failed.
Error ReadInput(const char* path, std::vector<std::uint8_t>& bytes);

// ReadInput for the file open at `fd`, such as standard input, from where
// it is on; `fd` is left open.
Error ReadOpenInput(int fd, std::vector<std::uint8_t>& bytes);

// Reads the first `most` bytes of the file at `path` (fewer when it is
// shorter) into `bytes`: the errno of the open or read that failed, if any.
// Never waits: what is not a regular file gives what it has at once.
Error ReadInputStart(const char* path, std::size_t most, std::vector<std::uint8_t>& bytes);

// Reads the whole of `path` into `bytes` only if it is a regular file, as
// ReadInput would; anything else (a FIFO, a device) is never opened and is
// taken for no file: ENOENT.
Error ReadRegularFile(const char* path, std::vector<std::uint8_t>& bytes);

#endif  // TIMTEX_COMMON_INPUT_FILE_H
