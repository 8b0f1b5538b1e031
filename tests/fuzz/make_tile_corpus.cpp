// Writes the seed corpus of the tiler's fuzz target: a TIM of every pixel
// mode and a PNG of every colour type, each small, plus a few broken ones.
//
//   make_tile_corpus folder
#include <cstdio>
#include <string>
#include <vector>

#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;

// Creates or overwrites the file and returns true only if it opened, took every byte and closed
// without error. The folder must already exist, since fopen makes no directories.
bool Save(const std::string& folder, const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close comes first in the condition so that it also runs after a short write. Its result
  // matters because buffered bytes may reach the disk only then, so a full disk can show up here
  // and not in fwrite.
  return std::fclose(file) == 0 && wrote;
}

// Builds a square image, not yet encoded, with a fixed sample pattern, so the same arguments give
// the same picture on each run.
timtest::PngImage Png(std::uint8_t colourType, std::uint8_t depth, std::uint32_t side) {
  timtest::PngImage png;
  png.width = side;
  png.height = side;
  png.colourType = colourType;
  png.depth = depth;
  // The largest sample the depth can hold: 1 for depth 1, 255 for depth 8, 65535 for depth 16.
  const unsigned top = (1U << depth) - 1U;
  const std::size_t channels = timtest::Channels(colourType);
  for (std::size_t i = 0; i < std::size_t{side} * side * channels; ++i) {
    // Indexed samples cycle through 0 to 7, so each has an entry in the eight-colour palette
    // below; the depth must be at least 4 to hold them. Other samples step by 37 and wrap: at
    // depth 8, sample 7 is 259 % 256 = 3.
    png.samples.push_back(static_cast<std::uint16_t>(
        colourType == SPNG_COLOR_TYPE_INDEXED ? i % 8 : (i * 37U) % (top + 1)));
  }
  if (colourType == SPNG_COLOR_TYPE_INDEXED) {
    for (unsigned k = 0; k < 8; ++k) {
      png.palette.push_back({static_cast<std::uint8_t>(k * 30), static_cast<std::uint8_t>(k * 7),
                             static_cast<std::uint8_t>(255 - k * 30)});
    }
    // Only the first three entries get an alpha; PNG treats palette entries beyond the tRNS list
    // as opaque.
    png.paletteAlpha = {0, 128, 255};
  }
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_tile_corpus folder\n");
    return 1;
  }
  using timtest::Cat;
  using timtest::ClutBlock;
  using timtest::FileHeader;
  using timtest::ImageBlock;
  const std::string folder = argv[1];
  // 960 bytes: 40 rows of 12 sixteen-bit units. The TIM seeds share them, so the width in pixels
  // depends on the mode: 48 at 4 bits, 24 at 8 bits, 12 at 15 bits.
  const Bytes pixels =
      timtest::Repeat({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x1F}, std::size_t{2} * 12 * 40);
  timtest::PngImage interlaced = Png(SPNG_COLOR_TYPE_TRUECOLOR, 8, 40);
  interlaced.interlaced = true;
  // Kept in a variable because it is used twice, whole and cut to its first half.
  const Bytes png = timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 33));
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"tim-4bit.tim",
       Cat({FileHeader(0x08), ClutBlock(timtest::Greys(16)), ImageBlock(12, 40, pixels)})},
      {"tim-8bit.tim",
       Cat({FileHeader(0x09), ClutBlock(timtest::Greys(256)), ImageBlock(12, 40, pixels)})},
      {"tim-15bit.tim", Cat({FileHeader(0x02), ImageBlock(12, 40, pixels)})},
      {"tim-24bit.tim", Cat({FileHeader(0x03), ImageBlock(12, 40, pixels)})},
      {"tim-mixed.tim", Cat({FileHeader(0x04), ImageBlock(12, 40, pixels)})},
      {"tim-index-beyond-clut.tim",
       Cat({FileHeader(0x09), ClutBlock(timtest::Greys(20)), ImageBlock(12, 40, pixels)})},
      // An image block length without its header: read by the size.
      {"tim-short-length.tim", Cat({FileHeader(0x08), ClutBlock(timtest::Greys(16)),
                                    timtest::BlockHeader(2 * 12 * 40, 12, 40), pixels})},
      // Four CLUT rows of 16 colours.
      {"tim-clut-rows.tim", Cat({FileHeader(0x08), timtest::BlockHeader(12 + 128, 16, 4),
                                 timtest::Repeat({0x5A, 0x21}, 128), ImageBlock(12, 40, pixels)})},
      {"tim-4bit-no-clut.tim", Cat({FileHeader(0x00), ImageBlock(12, 40, pixels)})},
      {"png-grey1.png", timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_GRAYSCALE, 1, 9))},
      {"png-grey16.png", timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_GRAYSCALE, 16, 5))},
      {"png-grey-alpha.png", timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 7))},
      {"png-palette-trns.png", timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_INDEXED, 4, 17))},
      {"png-rgb-interlaced.png", timtest::EncodeTestPng(interlaced)},
      {"png-rgba.png", png},
      {"png-rgba16.png", timtest::EncodeTestPng(Png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 6))},
      {"png-cut.png",
       Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2))},
  };
  for (const auto& seed : seeds) {
    // An empty seed counts as a failure too. The first failure ends the run with status 1, and
    // seeds already written stay in the folder.
    if (seed.bytes.empty() || !Save(folder, seed.name, seed.bytes)) {
      std::printf("make_tile_corpus: cannot write %s\n", seed.name);
      return 1;
    }
  }
  return 0;
}
