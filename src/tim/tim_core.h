// The TIM format, read from bytes held in memory: the record every program
// works on, the layout, the limits and the errors. It never prints and
// never exits; a caller turns a TimError into its own words.
//
// A TIM file is made of parts that follow one another with no gaps; all
// multi-byte fields are little-endian. Nothing after the image data is
// looked at.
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
//   8      2    colours per CLUT row       (dropped; TimLayout)
//   10     2    number of CLUT rows        (dropped; TimLayout)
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
// Limits, checked in the order of the parts, each as soon as its block
// header is there and before any of its data is looked at:
// - a block length below its 12-byte header is refused, never wrapped;
// - CLUT data must fit the signed 16-bit `clutSize`: at most 32767 bytes;
// - image data is at most 1 MiB, the console's whole 1024 x 512 16-bit frame
//   buffer: no real TIM image is larger;
// - a block whose data is empty, or shorter than its length says, is
//   refused.
// DecodeTim is the converter's reader and follows these rules to the
// letter; DecodeTimLenient, the tiler's, differs in one case only (see
// there).
#ifndef TIMTEX_TIM_TIM_CORE_H
#define TIMTEX_TIM_TIM_CORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// One TIM file. `clut` is empty exactly when the file has no CLUT section
// (bit 3 of `flags` clear); otherwise `clutSize` is its size. `pixels`
// holds the whole image data as stored. `width` and `height` are copied
// from the texture defn and are not compared with the data's length.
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

// What is wrong with a TIM file, in the order the parts are checked.
enum class TimErrorCode {
  kNone,
  kShortHeader,       // fewer than 8 bytes
  kBadId,             // byte 0 is not 0x10
  kShortClutDefn,     // the file ends inside the clut defn
  kClutLength,        // CLUT block length below 12, or data above 32767 bytes
  kShortClut,         // CLUT data empty, or shorter than its length
  kShortTextureDefn,  // the file ends inside the texture defn
  kImageLength,       // image block length below 12, or data above 1 MiB
  kShortImage,        // image data empty, or shorter than its length
};

// A TIM error and what a message needs to say about it.
struct TimError {
  TimErrorCode code = TimErrorCode::kNone;
  // The data length its block header declares (kClutLength, kShortClut,
  // kImageLength, kShortImage), after the 12-byte header is taken off;
  // for a length below 12, the length itself.
  std::uint32_t declared = 0;
  // How long the file must be to hold the part that is missing: a short
  // file of the short kinds holds fewer bytes than this. A reader that gets
  // its bytes in sequence reads up to here and asks again.
  std::size_t needed = 0;
};

inline bool Failed(const TimError& error) { return error.code != TimErrorCode::kNone; }

// Reads the TIM file held in `data` (`size` bytes) into `image`. Bytes after
// the image data are not looked at. On an error `image` is left as it was.
TimError DecodeTim(const std::uint8_t* data, std::size_t size, TimImage& image);

// The pixel mode and size of the TIM file that `data` starts with, for a
// file whose image data is not all there: false until its CLUT block and
// texture defn are, or when one of them is refused.
bool PeekTimSize(const std::uint8_t* data, std::size_t size, TimImage& headers);
// What DecodeTimLenient tells beyond the TimImage: the clut defn's fields
// as stored (0 without a CLUT section), the image block length as stored,
// and whether the image data was taken by the size instead.
struct TimLayout {
  std::uint16_t clutRowColours = 0;
  std::uint16_t clutRows = 0;
  std::uint32_t imageLength = 0;
  bool readBySize = false;
};

// DecodeTim, except for an image block whose length ends before the pixels
// that its size needs (2u bytes, u = W x H > 0; a length below 12
// included) while the file holds all of them, and 2u is at most 1 MiB:
// `pixels` is then those 2u bytes and `layout.readBySize` is set. A length
// that reaches past the pixels is read as DecodeTim reads it, so the block
// never ends before either says, and every other input gives exactly what
// DecodeTim gives. `layout` is set on success only.
TimError DecodeTimLenient(const std::uint8_t* data, std::size_t size, TimImage& image,
                          TimLayout& layout);

// What the converter prints for `code`, ending in a line feed; where the
// message names the file it holds one "%s" for the path. Empty for kNone.
const char* TimErrorMessage(TimErrorCode code);

// The image's pixel mode, bits 0-2 of `flags`.
inline int PixelMode(const TimImage& image) {
  return static_cast<int>(static_cast<std::uint16_t>(image.flags) & kTimPixelModeMask);
}

// Whether the image has a CLUT section (bit 3 of `flags`).
inline bool HasClutSection(const TimImage& image) {
  return (static_cast<std::uint16_t>(image.flags) & kTimHasClut) != 0;
}

// Whether the pixel mode is one whose pixels are CLUT indices (4 or 8 bits).
inline bool IsClutMode(int mode) { return mode == kPixelMode4Bit || mode == kPixelMode8Bit; }

// u = width * height in 16-bit units, or 0 when either is zero or negative.
// The image's size needs 2u bytes of data in every pixel mode.
std::size_t ImageUnits(const TimImage& image);

// Whether the image data holds all the 2u bytes that the size says.
inline bool HoldsItsPixels(const TimImage& image) {
  return image.pixels.size() / 2 >= ImageUnits(image);
}

// Pixels in a row of `units` 16-bit units in pixel mode `mode` (0 to 3).
std::size_t TimRowPixels(int mode, std::size_t units);

// The CLUT indices of `count` pixels of a 4-bit or 8-bit image, from its
// data at `source`, into `indices`. A 4-bit byte holds the earlier pixel in
// its low nibble; an 8-bit pixel is a whole byte. `count` is even in 4-bit
// mode (a row always is).
void UnpackTimIndices(int mode, const std::uint8_t* source, std::size_t count,
                      std::uint8_t* indices);

#endif  // TIMTEX_TIM_TIM_CORE_H
