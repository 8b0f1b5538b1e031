// TIM reader and header report.
//
// A TIM file is read strictly in sequence from its first byte, with no seek
// and no size query, so a pipe works as well as a file. All multi-byte fields
// are little-endian. Bytes after the image data are never read: the file is
// read unbuffered, each read no larger than what the format needs next, so
// TIM files that follow one another on one pipe go to successive runs.
//
// File header, 8 bytes
//   offset size field
//   0      1    identifier: must be 0x10
//   1      3    version and reserved bytes: not examined
//   4      4    flag word: bits 0-2 pixel mode (0 4-bit CLUT, 1 8-bit CLUT,
//               2 15-bit direct, 3 24-bit direct, 4 mixed); bit 3 (0x08) a
//               CLUT block follows. The low 16 bits are kept in `flags`.
//
// CLUT block, only when bit 3 of the flag word is set
//   0      4    block length L, counting this 12-byte "clut defn"
//   4      2    frame-buffer x             (dropped)
//   6      2    frame-buffer y             (dropped)
//   8      2    colours per CLUT row       (dropped)
//   10     2    number of CLUT rows        (dropped)
//   12     L-12 CLUT data, 16-bit colours  -> `clut`, `clutSize` = L - 12
//
// Image block, after the CLUT block or straight after the file header
//   0      4    block length L, counting this 12-byte "texture defn"
//   4      2    frame-buffer x             (dropped)
//   6      2    frame-buffer y             (dropped)
//   8      2    W, row length in 16-bit units -> `width`
//   10     2    H, number of rows              -> `height`
//   12     L-12 image data                     -> `pixels`
//
// Limits, checked in reading order; each failure prints its message on
// standard output and exits with status -1 (docs/timtex.1 lists them all):
// - CLUT data must fit the signed 16-bit `clutSize`: at most 32767 bytes;
// - image data is at most 1 MiB, the console's whole 1024 x 512 16-bit frame
//   buffer: no real TIM image is larger, and the limit is checked as soon as
//   the texture defn is read, before any data;
// - a block length is never trusted for an allocation: a block is read in
//   chunks and its buffer grows only as its bytes actually arrive, so a
//   short file declaring a huge block costs its own size, not the declared
//   one.
#ifndef TIMTEX_TIM_TIM_H
#define TIMTEX_TIM_TIM_H

#include <cstdint>
#include <cstdio>
#include <vector>

// One loaded TIM file. `clut` is empty exactly when the file has no CLUT
// section (bit 3 of `flags` clear); otherwise `clutSize` is its size.
// `pixels` holds the whole image data as stored. `width` and `height` are
// copied from the texture defn and are not compared with the data's length.
struct TimImage {
  std::int16_t flags = 0;
  std::int16_t width = 0;  // in 16-bit units per row, as stored
  std::int16_t height = 0;
  std::int16_t clutSize = 0;  // bytes of CLUT data, 0 without a CLUT
  std::vector<std::uint8_t> clut;
  std::vector<std::uint8_t> pixels;
};

constexpr std::uint8_t kTimId = 0x10;
constexpr std::uint32_t kTimHasClut = 0x08;
constexpr std::size_t kTimHeaderBytes = 8;
constexpr std::uint32_t kTimBlockHeaderBytes = 12;
// Largest CLUT data size that `clutSize` can hold.
constexpr std::uint32_t kTimMaxClutBytes = 32767;
// Largest image data size: the 1024 x 512 16-bit frame buffer.
constexpr std::uint32_t kTimMaxImageBytes = 1024 * 512 * 2;

// Pixel modes, bits 0-2 of `flags`.
constexpr int kPixelMode4Bit = 0;
constexpr int kPixelMode8Bit = 1;
constexpr int kPixelMode15Bit = 2;
constexpr int kPixelMode24Bit = 3;
constexpr int kPixelModeMixed = 4;
constexpr std::uint32_t kTimPixelModeMask = 0x07;

// The image's pixel mode, bits 0-2 of `flags`.
inline int PixelMode(const TimImage& image) {
  return static_cast<int>(static_cast<std::uint16_t>(image.flags) & kTimPixelModeMask);
}

// Whether the image has a CLUT section (bit 3 of `flags`).
inline bool HasClutSection(const TimImage& image) {
  return (static_cast<std::uint16_t>(image.flags) & kTimHasClut) != 0;
}

// Reads the TIM file at `path`. Never returns on failure: prints the message
// and exits with status -1.
TimImage LoadTim(const char* path);

// Reads a TIM file from an open stream, which it leaves open. `path` is used
// only in messages. Same failures as LoadTim, except for opening.
TimImage ReadTim(std::FILE* stream, const char* path);

// Prints the six-line header report of `image` on standard output.
void PrintTimInfo(const TimImage& image);

#endif  // TIMTEX_TIM_TIM_H
