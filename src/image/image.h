// Image decoding: a TIM or PNG file held in memory, told apart by its first
// bytes, as one ARGB4444 colour per pixel. Nothing here prints or exits.
//
// TIM: 4-bit and 8-bit CLUT images through their CLUT, 15-bit colour words
// directly, each through the TIM colour rule (tim_texture.h); 24-bit pixels
// as RGB bytes with full alpha, each byte as a PNG's. Mixed mode and modes 5-7 are refused, and
// so is any index beyond the CLUT. The file is read by DecodeTimLenient: an
// image block whose length ends before the pixels of its size, in a file
// that holds them all, is read by its size, with a warning.
// PNG: any colour type and depth, through libspng, up to kMaxPngSide on
// either side; each 8-bit channel becomes its nearest 4-bit level
// (NearestLevel), and a pixel whose alpha comes out 0 is the single colour
// 0x0000.
//
// An image keeps its own indices (`shared`) when they can be a texture's:
// a CLUT TIM whose pixels all use indices 0-15, and an indexed PNG whose
// pixels all use PLTE entries 0-15, each with its first 16 colours.
// With a fixed palette (DecodeOptions::palette), a 4-bit or 8-bit TIM
// without a CLUT keeps its indices into that palette, and every other image
// has each pixel's colour mapped to the nearest of its colours
// (NearestEntry); `shared` is then set, with that palette.
#ifndef TIMTEX_IMAGE_IMAGE_H
#define TIMTEX_IMAGE_IMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "image/fixed_palette.h"
#include "texture/texture_format.h"
#include "tim/tim_core.h"

struct spng_ctx;

// PNG images larger than this on either side are refused from their header.
constexpr std::size_t kMaxPngSide = 4096;

// A decoded image. `colours` holds width x height ARGB4444 colours, row
// after row, as the file gives them. `shared` says that every tile keeps
// one palette and the image's indices: `indices` then holds each pixel's
// index and `sharedPalette` the palette (0x0000 past the end of its
// colours). Each pixel's colour is its index's colour, except where a fixed
// palette mapped it to the nearest. `warnings` says what was read other
// than the file says, and `losses` what of the image its colours lose,
// such as transparent pixels that a fixed palette makes opaque;
// `clutRows` is the number of whole CLUT rows, as the clut defn gives them
// and the CLUT data holds them (0 without a CLUT).
//
// What the colours leave out of a source of more than 4 bits a channel,
// so that a tile can be measured against the image as given
// (SourceChannels): for each pixel, each channel at 8 bits (a 5-bit TIM
// channel widened, (v << 3) | (v >> 2)) less its 4-bit level times 17,
// from -8 to 8, plus 8. `fineRgb` holds red, green and blue in bits 14-10,
// 9-5 and 4-0, and `fineAlpha` alpha; each is empty where the source's
// channels have no more than 4 bits (a TIM's alpha, a PNG without alpha or
// of 1 to 4-bit grey). A pixel that is 0x0000 for its alpha has no red,
// green or blue of its own: the tool shows none.
struct DecodedImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> colours;
  bool shared = false;
  std::array<std::uint16_t, kPaletteColours> sharedPalette{};
  std::vector<std::uint8_t> indices;
  std::vector<std::string> warnings;
  std::vector<std::string> losses;
  std::size_t clutRows = 0;
  std::vector<std::uint16_t> fineRgb;
  std::vector<std::uint8_t> fineAlpha;
};

// The options that change the decoded colours.
struct DecodeOptions {
  bool transparent = false;  // a TIM colour word 0x0000 becomes 0x0000
  // With `clutRowGiven`, a CLUT image's colours are CLUT row `clutRow`
  // (the clut defn's rows of its colours per row), which must be whole in
  // the CLUT data; without it, the CLUT data is one list of colours,
  // whatever its rows. Images without a CLUT are not affected.
  bool clutRowGiven = false;
  std::size_t clutRow = 0;
  FixedPalette palette;  // none when it has no colours
};

// Whether `data` starts with the PNG signature, or like a TIM file.
bool LooksLikePng(const std::uint8_t* data, std::size_t size);
bool LooksLikeTim(const std::uint8_t* data, std::size_t size);

// The 4-bit level nearest an 8-bit channel value, (v * 15 + 127) / 255:
// the one rule for every 8-bit value read (a PNG's pixels and palette, a
// 24-bit TIM's bytes).
unsigned NearestLevel(std::uint8_t value);

// The ARGB4444 colour of 8-bit RGBA channels: the nearest level of each,
// and 0x0000 whenever alpha comes out 0.
std::uint16_t RgbaColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                         std::uint8_t alpha);

// The four channels of pixel `at` of `image` at 8 bits, alpha, red, green
// and blue, as its source gives them: its colour's levels times 17 and what
// `fineRgb` and `fineAlpha` add.
std::array<int, 4> SourceChannels(const DecodedImage& image, std::size_t at);

// The size in pixels of the TIM or PNG image that `data` starts with (its
// first few KiB), from its headers alone; false when they do not tell it
// or the image would be refused for its size.
bool PeekImageSize(const std::uint8_t* data, std::size_t size, std::size_t& width,
                   std::size_t& height);

// How many of an input's first bytes PeekImageSize may need: a TIM's
// largest CLUT block and its texture defn, a PNG's header.
constexpr std::size_t kPeekBytes = std::size_t{64} * 1024;

// Decodes a TIM file. `path` is named in the reader's messages, as the
// converter names it.
Error DecodeTimImage(const std::uint8_t* data, std::size_t size, const char* path,
                     const DecodeOptions& options, DecodedImage& image);

// Decodes a PNG file.
Error DecodePng(const std::uint8_t* data, std::size_t size, DecodedImage& image);

// The palette of a PNG file, as fixed_palette.h says.
Error DecodePngPalette(const std::uint8_t* data, std::size_t size, FixedPalette& palette);

// The reader's message for `error`: a block larger than the format's limit
// in words of its own, that say the limit; any other in the converter's
// words with `path` filled in as plain text, without the final line feed.
std::string TimErrorText(const TimError& error, const char* path);

// Decodes a TIM or PNG file, told apart by their first bytes.
Error DecodeImage(const std::uint8_t* data, std::size_t size, const char* path,
                  const DecodeOptions& options, DecodedImage& image);

// A PNG decoded a few rows at a time, so that the rows decoded can be used
// while the rest are: only for a PNG whose colours are its rows' alone, not
// interlaced (each pass spreads over the whole image) nor indexed (whose
// indices are kept only when every pixel allows it), and without a fixed
// palette. Its colours are DecodeImage's, and so are its errors.
struct PngRows {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx{nullptr, nullptr};  // null once done
  std::size_t decoded = 0;        // rows of the image decoded, from the top
  std::vector<std::uint8_t> row;  // one row as 8-bit RGBA
};

// Starts decoding the file `data`, which the caller keeps until the last
// row is decoded: true when it can be decoded by rows, `image` then sized
// and its colours not yet set; false and no error when it is to go through
// DecodeImage instead; false and the error DecodeImage would give when it
// fails from its header.
bool StartPngRows(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                  DecodedImage& image, PngRows& rows, Error& error);

// Decodes up to `count` more rows into `image`'s colours; with the last
// row, the rest of the file to its end. On failure, or once done, the
// decoder is freed.
Error DecodePngRows(PngRows& rows, std::size_t count, DecodedImage& image);

#endif  // TIMTEX_IMAGE_IMAGE_H
