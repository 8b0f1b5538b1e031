// The converter's TIM reader and header report, over the format of
// tim_core.h.
//
// A TIM file is read strictly in sequence from its first byte, with no seek
// and no size query, so a pipe works as well as a file. Bytes after the
// image data are never read: the file is read unbuffered, each read no
// larger than what the format needs next, so TIM files that follow one
// another on one pipe go to successive runs. A block length is never
// trusted for an allocation: the buffer grows only as bytes actually
// arrive, so a short file declaring a huge block costs its own size.
//
// Every failure prints its message on standard output and exits with
// status -1 (docs/timtex.1 lists them all).
#ifndef TIMTEX_TIM_TIM_H
#define TIMTEX_TIM_TIM_H

#include <cstdio>

#include "tim/tim_core.h"

// Reads the TIM file at `path`. Never returns on failure: prints the message
// and exits with status -1.
TimImage LoadTim(const char* path);

// Reads a TIM file from an open stream, which it leaves open. `path` is used
// only in messages. Same failures as LoadTim, except for opening.
TimImage ReadTim(std::FILE* stream, const char* path);

// Prints the six-line header report of `image` on standard output.
void PrintTimInfo(const TimImage& image);

#endif  // TIMTEX_TIM_TIM_H
