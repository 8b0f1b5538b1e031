// Process set-up and output files, shared by both programs.
#ifndef TIMTEX_COMMON_PROCESS_H
#define TIMTEX_COMMON_PROCESS_H

#include <cstdio>

// Gives each of the standard descriptors 0-2 that is closed at start a
// descriptor on /dev/null, so that no file opened later takes its number
// and receives what is printed. False when /dev/null cannot be opened.
bool ReopenClosedStandardDescriptors();

// Opens `path` for binary writing, creating or truncating it. `created`
// tells whether this call made the file: an exclusive create is tried
// first, and only when that fails (the path exists, say) is the path opened
// with truncation. Only a file this run created is its own to remove again.
std::FILE* OpenOutputFile(const char* path, bool& created);

#endif  // TIMTEX_COMMON_PROCESS_H
