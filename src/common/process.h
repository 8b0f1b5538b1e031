// Process set-up and output files, shared by both programs.
#ifndef TIMTEX_COMMON_PROCESS_H
#define TIMTEX_COMMON_PROCESS_H

#include <cstddef>
#include <cstdint>

// Gives each of the standard descriptors 0-2 that is closed at start a
// descriptor on /dev/null, so that no file opened later takes its number
// and receives what is printed. False when /dev/null cannot be opened.
bool ReopenClosedStandardDescriptors();

// Writes `size` bytes of `data` as the whole file at `path`, creating it or
// truncating it, and closes it. Returns 0, or the errno of the step that
// failed; `opened` tells whether the file could be opened at all. When the
// write or the close fails, the file is removed if this call created it (an
// exclusive create is tried first): a partial new file would look up to
// date to a build tool, while a file that was already there (the input
// itself, a device, a link's target) is not ours to delete.
int WriteOutputFile(const char* path, const std::uint8_t* data, std::size_t size, bool& opened);

#endif  // TIMTEX_COMMON_PROCESS_H
