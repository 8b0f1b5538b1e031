// timtex-tile run as a process: every output file is read back and checked
// byte by byte against what the input's pixels must become, worked out in
// the test from the bytes it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_manifests.h"
#include "temp_folder.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::ImageBlock;
using timtest::PngImage;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

const char kUsage[] =
    "Usage: timtex-tile [-o DIR] [-u] [-m] [--bank] [--header] [--tiled] [--transparent] "
    "[--dither] [--preview] [--scale N] [-j N] [-v] INPUT...\n";

// An input file and what the tool must make of it.
struct Input {
  Bytes file;
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> colours;  // ARGB4444 per pixel, row after row
  bool shared = false;                 // the CLUT indices are kept
  std::vector<std::uint8_t> indices;   // for a shared palette
  std::array<std::uint16_t, 16> sharedPalette{};
};

// A pattern of at most 16 values in any 32 x 32 tile, changing every few pixels.
unsigned Few(std::size_t x, std::size_t y) {
  return static_cast<unsigned>((x / 3 + y / 5 * 7) % 16);
}

// 256 CLUT colours whose ARGB4444 forms all differ: channel steps of 2 in 5 bits.
std::vector<std::uint16_t> Clut256() {
  std::vector<std::uint16_t> colours;
  for (unsigned k = 0; k < 256; ++k) {
    const unsigned red = (k % 16) * 2;
    const unsigned green = (k / 16) * 2;
    const unsigned blue = ((k * 7) % 16) * 2 + 1;
    colours.push_back(static_cast<std::uint16_t>(red | (green << 5U) | (blue << 10U)));
  }
  return colours;
}

// A CLUT TIM (4-bit when `bits` is 4, else 8-bit) whose pixel (x, y) has index `index(x, y)`.
Input ClutTim(unsigned bits, std::size_t width, std::size_t height, unsigned offset) {
  const std::vector<std::uint16_t> clut = Clut256();
  Input in;
  in.width = width;
  in.height = height;
  Bytes data;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned index = Few(x, y) + offset;
      in.indices.push_back(static_cast<std::uint8_t>(index));
      in.colours.push_back(timtest::TimArgb(clut[index]));
      if (bits == 8 || x % 2 == 0) {
        data.push_back(static_cast<std::uint8_t>(index));  // 4-bit: earlier pixel, low nibble
      } else {
        data.back() = static_cast<std::uint8_t>(data.back() | (index << 4U));
      }
    }
  }
  in.shared = offset == 0;
  for (std::size_t k = 0; k < 16; ++k) {
    in.sharedPalette[k] = timtest::TimArgb(clut[k]);
  }
  const auto units = static_cast<std::uint16_t>(bits == 4 ? width / 4 : width / 2);
  const std::vector<std::uint16_t> used(clut.begin(), clut.begin() + (bits == 4 ? 16 : 256));
  in.file = Cat({FileHeader(bits == 4 ? 0x08 : 0x09), ClutBlock(used),
                 ImageBlock(units, static_cast<std::uint16_t>(height), data)});
  if (!in.shared) {
    in.indices.clear();
  }
  return in;
}

// A 15-bit TIM; `many` gives every pixel its own colour.
Input Tim15(std::size_t width, std::size_t height, bool many) {
  Input in;
  in.width = width;
  in.height = height;
  Bytes data;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned word =
          many ? static_cast<unsigned>((x % 32) | ((y % 32) << 5U) | (((x + y) % 32) << 10U))
               : Few(x, y) * 0x0842U + 0x8000U;
      timtest::PutLe16(data, word);
      in.colours.push_back(timtest::TimArgb(static_cast<std::uint16_t>(word)));
    }
  }
  in.file = Cat({FileHeader(0x02), ImageBlock(static_cast<std::uint16_t>(width),
                                              static_cast<std::uint16_t>(height), data)});
  return in;
}

// A 24-bit TIM of `width` pixels a row (a multiple of 2): bytes R, G, B.
Input Tim24(std::size_t width, std::size_t height, bool many) {
  Input in;
  in.width = width;
  in.height = height;
  const std::size_t units = width * 3 / 2;
  Bytes data;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned red = many ? static_cast<unsigned>(x * 8 % 256) : Few(x, y) * 16;
      const unsigned green = many ? static_cast<unsigned>(y * 8 % 256) : 255 - Few(x, y) * 16;
      const unsigned blue = many ? static_cast<unsigned>((x + y) * 4 % 256) : 0x5A;
      data.insert(data.end(), {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                               static_cast<std::uint8_t>(blue)});
      in.colours.push_back(timtest::Argb(red, green, blue, 255));
    }
  }
  in.file = Cat({FileHeader(0x03), ImageBlock(static_cast<std::uint16_t>(units),
                                              static_cast<std::uint16_t>(height), data)});
  return in;
}

Input FromPng(const PngImage& png) {
  Input in;
  in.width = png.width;
  in.height = png.height;
  in.colours = timtest::PngColours(png);
  in.file = timtest::EncodeTestPng(png);
  return in;
}

// A PNG of the given kind whose samples follow Few (or, with `many`, a
// gradient with a colour of its own for nearly every pixel).
PngImage MakePng(std::uint8_t colourType, std::uint8_t depth, std::uint32_t width,
                 std::uint32_t height, bool many = false) {
  PngImage png;
  png.width = width;
  png.height = height;
  png.colourType = colourType;
  png.depth = depth;
  const unsigned top = (1U << depth) - 1U;
  const std::size_t channels = timtest::Channels(colourType);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        unsigned value = 0;
        if (colourType == SPNG_COLOR_TYPE_INDEXED) {
          value = Few(x, y) + 16 * ((x / 32 + y / 32) % 4);
        } else if (many) {
          value =
              static_cast<unsigned>((std::size_t{x} * 8 + c * 50 + y * (c + 3)) % 256) * top / 255U;
        } else {
          value = static_cast<unsigned>(Few(x, y) * (c + 1) * 5 % 16) * top / 15;
        }
        if (c == 3 && !many && Few(x, y) == 3) {
          value = 0;  // fully transparent, whatever the colour
        }
        png.samples.push_back(static_cast<std::uint16_t>(value));
      }
    }
  }
  if (colourType == SPNG_COLOR_TYPE_INDEXED) {
    for (unsigned k = 0; k < 64; ++k) {
      png.palette.push_back({static_cast<std::uint8_t>(k * 4),
                             static_cast<std::uint8_t>(255 - k * 3),
                             static_cast<std::uint8_t>(k * 16)});
    }
  }
  return png;
}

Input PngWithTrns() {
  PngImage png = MakePng(SPNG_COLOR_TYPE_INDEXED, 8, 16, 16);
  for (unsigned k = 0; k < 16; ++k) {
    png.paletteAlpha.push_back(static_cast<std::uint8_t>(k * 17 / 2 + (k == 0 ? 0 : 8)));
  }
  png.paletteAlpha[0] = 0;
  return FromPng(png);
}

Input Interlaced() {
  PngImage png = MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 64, 32);
  png.interlaced = true;
  return FromPng(png);
}

// The texture that shows `colours` (a tile's inside pixels, `width` wide)
// exactly: its distinct colours in order of first appearance.
Bytes ExactTexture(const std::vector<std::uint16_t>& colours, std::size_t width) {
  std::vector<std::uint16_t> palette;
  std::vector<unsigned> texels(1024, 0);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    auto at = std::find(palette.begin(), palette.end(), colours[i]);
    if (at == palette.end()) {
      palette.push_back(colours[i]);
      at = palette.end() - 1;
    }
    texels[i % width + 32 * (i / width)] = static_cast<unsigned>(at - palette.begin());
  }
  palette.resize(16, 0);
  Bytes out;
  for (std::uint16_t entry : palette) {
    timtest::PutLe16(out, entry);
  }
  for (std::size_t i = 0; i < 1024; i += 2) {
    out.push_back(static_cast<std::uint8_t>((texels[i] << 4U) | texels[i + 1]));
  }
  return out;
}

unsigned Texel(const Bytes& texture, std::size_t i) {
  const unsigned pair = texture[32 + i / 2];
  return i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
}

std::uint16_t Shown(const Bytes& texture, std::size_t i) {
  const unsigned k = Texel(texture, i);
  return static_cast<std::uint16_t>(texture[std::size_t{2} * k] |
                                    (texture[std::size_t{2} * k + 1] << 8U));
}

// PSNR of the pixels as `texture` shows them, computed here from the channels.
double Psnr(const std::vector<std::uint16_t>& colours, std::size_t width, const Bytes& texture) {
  double sum = 0;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const std::uint16_t shown = Shown(texture, i % width + 32 * (i / width));
    for (unsigned shift = 0; shift < 16; shift += 4) {
      const double d = 17.0 * (((colours[i] >> shift) & 0xF) - ((shown >> shift) & 0xF));
      sum += d * d;
    }
  }
  if (sum == 0) {
    return std::numeric_limits<double>::infinity();
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / (4.0 * static_cast<double>(colours.size()))));
}

class TileTest : public timtest::ManifestKeepingTest {
 protected:
  // Every file in the folder `sub` of the test's folder, by name.
  std::set<std::string> Files(const std::string& sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(sub))) {
      if (!entry.is_directory()) {
        names.insert(entry.path().filename().string());
      }
    }
    return names;
  }
  RunResult Run(const std::vector<std::string>& args) const {
    return timtest::RunProgram(TIMTEX_TILE_EXE, args, Folder());
  }

  // Checks the tiles and manifest of `in`, written as `stem`, against what
  // its pixels must become; returns the manifest. `names` gets the file names.
  Json CheckTiles(const Input& in, const std::string& source, const std::string& stem,
                  std::set<std::string>& names, const std::string& folder = "") const {
    const std::string at = folder.empty() ? "" : folder + "/";
    const std::size_t rows = (in.height + 31) / 32;
    const std::size_t columns = (in.width + 31) / 32;
    Json written = Json::parse(Text(at + stem + ".tiles.json"));
    Json expected = {{"manifest_version", 1}, {"source", source},
                     {"width", in.width},     {"height", in.height},
                     {"tile_size", 32},       {"rows", rows},
                     {"columns", columns},    {"palette", in.shared ? "shared" : "per-tile"}};
    expected["tiles"] = Json::array();
    names.insert(stem + ".tiles.json");
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        const std::string file =
            rows * columns == 1 ? stem + ".tex"
                                : stem + "-" + std::to_string(r) + "-" + std::to_string(c) + ".tex";
        names.insert(file);
        const std::size_t w = std::min<std::size_t>(32, in.width - 32 * c);
        const std::size_t h = std::min<std::size_t>(32, in.height - 32 * r);
        std::vector<std::uint16_t> inside;
        for (std::size_t y = 0; y < h; ++y) {
          for (std::size_t x = 0; x < w; ++x) {
            inside.push_back(in.colours[(32 * r + y) * in.width + 32 * c + x]);
          }
        }
        const std::set<std::uint16_t> distinct(inside.begin(), inside.end());
        const Bytes texture = Contents(at + file);
        Json tile = {{"file", file},  {"row", r},       {"column", c}, {"x", 32 * c},
                     {"y", 32 * r},   {"width", w},     {"height", h}, {"colours", distinct.size()},
                     {"exact", true}, {"psnr", nullptr}};
        if (in.shared) {
          Bytes want;
          for (std::uint16_t entry : in.sharedPalette) {
            timtest::PutLe16(want, entry);
          }
          std::vector<unsigned> texels(1024, 0);
          for (std::size_t i = 0; i < inside.size(); ++i) {
            texels[i % w + 32 * (i / w)] = in.indices[(32 * r + i / w) * in.width + 32 * c + i % w];
          }
          for (std::size_t i = 0; i < 1024; i += 2) {
            want.push_back(static_cast<std::uint8_t>((texels[i] << 4U) | texels[i + 1]));
          }
          EXPECT_EQ(texture, want) << file;
        } else if (distinct.size() <= 16) {
          EXPECT_EQ(texture, ExactTexture(inside, w)) << file;
        } else {
          EXPECT_EQ(texture.size(), 544U) << file;
          for (std::size_t i = 0; i < 1024; ++i) {
            if (i % 32 >= w || i / 32 >= h) {
              EXPECT_EQ(Texel(texture, i), 0U) << file << " texel " << i;
            }
          }
          const double psnr = Psnr(inside, w, texture);
          tile["exact"] = false;
          const Json& got = written["tiles"][expected["tiles"].size()]["psnr"];
          EXPECT_NEAR(got.get<double>(), psnr, 1e-9) << file;
          EXPECT_GT(psnr, 20.0) << file;
          tile["psnr"] = got;
        }
        expected["tiles"].push_back(tile);
      }
    }
    EXPECT_EQ(Text(at + stem + ".tiles.json"), expected.dump(2) + "\n");
    return written;
  }
};

struct TileCase {
  std::string name;
  Input input;
  std::string extension;
};

std::vector<TileCase> TileCases() {
  return {
      {"Tim4Bit16x16", ClutTim(4, 16, 16, 0), ".tim"},
      {"Tim4Bit96x64", ClutTim(4, 96, 64, 0), ".tim"},
      {"Tim8Bit64x32Shared", ClutTim(8, 64, 32, 0), ".tim"},
      {"Tim8Bit32x20PerTile", ClutTim(8, 32, 20, 100), ".tim"},
      {"Tim15Bit1x1", Tim15(1, 1, false), ".tim"},
      {"Tim15Bit33x33Quantized", Tim15(33, 33, true), ".tim"},
      {"Tim15Bit96x64", Tim15(96, 64, false), ".tim"},
      {"Tim24Bit16x16", Tim24(16, 16, false), ".tim"},
      {"Tim24Bit64x32Quantized", Tim24(64, 32, true), ".tim"},
      {"PngGrey1Bit16x16", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 1, 16, 16)), ".png"},
      {"PngGrey2Bit32x20", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 2, 32, 20)), ".png"},
      {"PngGrey4Bit33x33", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 4, 33, 33)), ".png"},
      {"PngGrey8Bit64x32", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 8, 64, 32, true)), ".png"},
      {"PngGrey16Bit1x1", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 16, 1, 1)), ".png"},
      {"PngGreyAlpha8Bit16x16", FromPng(MakePng(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 16, 16)),
       ".png"},
      {"PngPalette96x64", FromPng(MakePng(SPNG_COLOR_TYPE_INDEXED, 8, 96, 64)), ".png"},
      {"PngPaletteTrns16x16", PngWithTrns(), ".png"},
      {"PngRgb33x33Quantized", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 33, 33, true)),
       ".png"},
      {"PngRgba32x20", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 32, 20)), ".png"},
      {"PngRgba16Bit16x16", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 16, 16)), ".png"},
      {"PngInterlaced64x32", Interlaced(), ".png"},
  };
}

class TileCaseTest : public TileTest, public testing::WithParamInterface<TileCase> {};

TEST_P(TileCaseTest, EveryTileShowsItsPixels) {
  const TileCase& c = GetParam();
  ASSERT_FALSE(c.input.file.empty());
  Write("in" + c.extension, c.input.file);
  const RunResult result = Run({"in" + c.extension});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  std::set<std::string> names{"in" + c.extension};
  CheckTiles(c.input, "in" + c.extension, "in", names);
  EXPECT_EQ(Files(), names);
}

INSTANTIATE_TEST_SUITE_P(Inputs, TileCaseTest, testing::ValuesIn(TileCases()),
                         [](const testing::TestParamInfo<TileCase>& param) {
                           return param.param.name;
                         });

// A 32-pixel-wide 8-bit image with indices below 16 is one texture, the
// very bytes timtex writes.
TEST_F(TileTest, SharedPaletteTextureIsTimtexs) {
  for (const std::size_t height : {32U, 20U}) {
    const Input in = ClutTim(8, 32, height, 0);
    Write("in.tim", in.file);
    ASSERT_EQ(Run({"in.tim"}).status, 0);
    ASSERT_EQ(timtest::RunProgram(TIMTEX_EXE, {"in.tim", "timtex.tex"}, Path("")).status, 0);
    EXPECT_EQ(Contents("in.tex"), Contents("timtex.tex")) << height;
  }
}

// 0x0000 is black without --transparent and clear with it, in a 15-bit
// image and in a CLUT; 0x8000 (black, semi-transparent) stays black.
TEST_F(TileTest, TransparentTurnsColourWordZeroClear) {
  Bytes words;
  for (const unsigned word : {0x0000U, 0x8000U, 0x7FFFU, 0x0000U}) {
    timtest::PutLe16(words, word);
  }
  Write("direct.tim", Cat({FileHeader(0x02), ImageBlock(4, 1, words)}));
  Write("clut.tim",
        Cat({FileHeader(0x08), ClutBlock(timtest::Greys(16)), ImageBlock(1, 1, {0x10, 0x32})}));
  for (const bool transparent : {false, true}) {
    const std::uint16_t zero = transparent ? 0x0000 : 0xF000;
    Input direct;
    direct.width = 4;
    direct.height = 1;
    direct.colours = {zero, 0xF000, 0xFFFF, zero};
    Input clut;
    clut.width = 4;
    clut.height = 1;
    clut.shared = true;
    clut.indices = {0, 1, 2, 3};
    clut.colours.clear();
    for (std::size_t k = 0; k < 16; ++k) {
      clut.sharedPalette[k] = timtest::TimArgb(timtest::Greys(16)[k], transparent);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      clut.colours.push_back(clut.sharedPalette[k]);
    }
    std::vector<std::string> args{"direct.tim", "clut.tim"};
    if (transparent) {
      args.insert(args.begin(), "--transparent");
    }
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> names{"direct.tim", "clut.tim"};
    CheckTiles(direct, "direct.tim", "direct", names);
    CheckTiles(clut, "clut.tim", "clut", names);
    EXPECT_EQ(Files(), names);
  }
}

// Every pixel whose alpha is below 16 is the one colour 0x0000, whatever
// its red, green and blue.
TEST_F(TileTest, ClearPngPixelsAreOneColour) {
  PngImage png;
  png.width = 4;
  png.height = 1;
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  png.samples = {255, 0, 0, 0, 0, 255, 0, 15, 1, 2, 3, 16, 9, 9, 9, 255};
  const Input in = FromPng(png);
  ASSERT_EQ(in.colours, (std::vector<std::uint16_t>{0x0000, 0x0000, 0x1000, 0xF000}));
  Write("clear.png", in.file);
  ASSERT_EQ(Run({"clear.png"}).status, 0);
  std::set<std::string> names{"clear.png"};
  const Json manifest = CheckTiles(in, "clear.png", "clear", names);
  EXPECT_EQ(manifest["tiles"][0]["colours"], 3);
}

struct BadInput {
  std::string name;
  Bytes file;
  std::string reason;  // after "timtex-tile: bad.img: "
};

Bytes BigPngHeader() {
  // Signature and an IHDR chunk claiming 5000 x 10; nothing after it.
  Bytes out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0,  0, 0, 13, 'I', 'H', 'D',
            'R',  0,    0,    0x13, 0x88, 0,    0,    0,    10, 8, 2, 0,  0,   0};
  out.insert(out.end(), {0, 0, 0, 0});  // CRC, never reached
  return out;
}

std::vector<BadInput> BadInputs() {
  const Bytes cutPng = [] {
    Bytes png = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 33, 33, true)).file;
    png.resize(png.size() - 30);
    return png;
  }();
  const Bytes cutTim = [] {
    Bytes tim = ClutTim(8, 32, 32, 0).file;
    tim.resize(tim.size() - 1);
    return tim;
  }();
  return {
      {"Mixed", Cat({FileHeader(0x04), ImageBlock(1, 1, {0, 0})}),
       "pixel mode 4 (mixed) cannot be tiled"},
      {"ModeFive", Cat({FileHeader(0x05), ImageBlock(1, 1, {0, 0})}),
       "pixel mode 5 is not a TIM pixel mode"},
      {"EightBitWithoutClut", Cat({FileHeader(0x01), ImageBlock(1, 1, {0, 0})}),
       "8-bit CLUT image without a CLUT section"},
      {"FourBitWithoutClut", Cat({FileHeader(0x00), ImageBlock(1, 1, {0, 0})}),
       "4-bit CLUT image without a CLUT section"},
      {"IndexBeyondClut",
       Cat({FileHeader(0x09), ClutBlock(timtest::Greys(16)), ImageBlock(1, 2, {0, 1, 15, 16})}),
       "pixel (1, 1) uses CLUT index 16, beyond the CLUT's 16 colours"},
      {"CutTim", cutTim, "Cannot load texture data for bad.img"},
      {"DataShorterThanSize", Cat({FileHeader(0x02), ImageBlock(2, 2, {0, 0, 0, 0, 0, 0})}),
       "image data is 6 bytes, shorter than the 8 its size needs"},
      {"ZeroHeight", Cat({FileHeader(0x02), ImageBlock(2, 0, {0, 0})}),
       "image has no pixels: its width or height is zero or negative"},
      {"NoTwentyFourBitPixel", Cat({FileHeader(0x03), ImageBlock(1, 1, {0, 0})}),
       "image has no pixels: a 24-bit row of one unit holds none"},
      {"CutPng", cutPng, "cannot decode PNG: end of stream"},
      {"PngOver4096", BigPngHeader(), "PNG is 5000 x 10 pixels, more than 4096 x 4096"},
      {"NotAnImage", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a TIM or PNG image"},
      {"Empty", Bytes{}, "not a TIM or PNG image"},
  };
}

class BadInputTest : public TileTest, public testing::WithParamInterface<BadInput> {};

// A bad input between two good ones: its message, exit status 1, the good
// ones converted and nothing of the bad one left, temporaries included.
TEST_P(BadInputTest, IsReportedAndLeavesNothing) {
  const Input first = ClutTim(4, 16, 16, 0);
  const Input last = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 40, 8));
  Write("first.tim", first.file);
  Write("bad.img", GetParam().file);
  Write("last.png", last.file);
  const RunResult result = Run({"--preview", "first.tim", "bad.img", "last.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "timtex-tile: bad.img: " + GetParam().reason + "\n");
  std::set<std::string> names{"first.tim", "bad.img", "last.png", "first.preview.png",
                              "last.preview.png"};
  CheckTiles(first, "first.tim", "first", names);
  CheckTiles(last, "last.png", "last", names);
  EXPECT_EQ(Files(), names);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, testing::ValuesIn(BadInputs()),
                         [](const testing::TestParamInfo<BadInput>& param) {
                           return param.param.name;
                         });

TEST_F(TileTest, UnreadableInputsAreReportedWithTheSystemsReason) {
  const Input good = Tim15(2, 2, false);
  Write("good.tim", good.file);
  const RunResult result = Run({"missing.tim", ".", "good.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "timtex-tile: missing.tim: No such file or directory\n"
            "timtex-tile: .: Is a directory\n");
  std::set<std::string> names{"good.tim"};
  CheckTiles(good, "good.tim", "good", names);
  EXPECT_EQ(Files(), names);
}

TEST_F(TileTest, OutputFolderGetsTheFilesAndTheManifestNamesThemRelatively) {
  const Input in = ClutTim(8, 64, 32, 100);
  std::filesystem::create_directories(Path("src/art"));
  std::filesystem::create_directories(Path("out"));
  Write("src/art/grass.v2.tim", in.file);
  const RunResult result = Run({"-o", "out", "src/art/grass.v2.tim"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::set<std::string> names;
  CheckTiles(in, "src/art/grass.v2.tim", "grass.v2", names, "out");
  EXPECT_EQ(Files("out"), names);
  EXPECT_EQ(Files("src/art"), std::set<std::string>{"grass.v2.tim"});
  const Json manifest = Json::parse(Text("out/grass.v2.tiles.json"));
  EXPECT_EQ(manifest["tiles"][1]["file"], "grass.v2-0-1.tex");
}

TEST_F(TileTest, AFolderThatCannotBeWrittenFailsTheInput) {
  Write("in.tim", Tim15(2, 2, false).file);
  const RunResult result = Run({"-o", "nowhere", "in.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: nowhere/in.tex: No such file or directory\n");
  EXPECT_EQ(Files(), std::set<std::string>{"in.tim"});
}

// The preview is the image as its textures show it, padding cut, each
// pixel an N x N block.
TEST_F(TileTest, PreviewShowsTheTilesPutTogether) {
  const Input in = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 33, 33, true));
  Write("in.png", in.file);
  const RunResult result = Run({"--preview", "--scale", "3", "in.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes png = Contents("in.preview.png");
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header{};
  ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  ASSERT_EQ(spng_get_ihdr(ctx, &header), 0);
  EXPECT_EQ(header.width, 99U);
  EXPECT_EQ(header.height, 99U);
  Bytes rgba(std::size_t{99} * 99 * 4);
  ASSERT_EQ(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  for (std::size_t y = 0; y < 99; ++y) {
    for (std::size_t x = 0; x < 99; ++x) {
      const std::size_t ix = x / 3;
      const std::size_t iy = y / 3;
      const std::string file =
          "in-" + std::to_string(iy / 32) + "-" + std::to_string(ix / 32) + ".tex";
      const std::uint16_t shown = Shown(Contents(file), ix % 32 + 32 * (iy % 32));
      const std::uint8_t* p = &rgba[(y * 99 + x) * 4];
      ASSERT_EQ(p[0], ((shown >> 8U) & 0xF) * 17) << x << "," << y;
      ASSERT_EQ(p[1], ((shown >> 4U) & 0xF) * 17) << x << "," << y;
      ASSERT_EQ(p[2], (shown & 0xF) * 17) << x << "," << y;
      ASSERT_EQ(p[3], (shown >> 12U) * 17) << x << "," << y;
    }
  }
}

TEST_F(TileTest, VerboseSaysWhatEachInputBecame) {
  Write("a.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 96, 64, true)).file);
  Write("b.tim", ClutTim(4, 16, 16, 0).file);
  const RunResult result = Run({"-v", "a.png", "b.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "timtex-tile: a.png: 96 x 64, 6 tiles, per-tile palette, 6 quantized\n"
            "timtex-tile: b.tim: 16 x 16, 1 tile, shared palette, 0 quantized\n");
}

// However many threads share the inputs out, the files are the same and the
// messages come in the order of the inputs.
TEST_F(TileTest, ThreadsChangeNeitherFilesNorMessages) {
  std::vector<std::string> args;
  std::string expected;
  for (unsigned i = 0; i < 12; ++i) {
    const std::string name = "in" + std::to_string(i) + (i % 3 == 0 ? ".png" : ".tim");
    if (i % 5 == 4) {
      Write(name, Bytes{'n', 'o'});
      expected += "timtex-tile: " + name + ": not a TIM or PNG image\n";
    } else {
      Write(name, i % 3 == 0 ? FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 40 + i, 33, true)).file
                             : Tim15(std::size_t{8} + i, 20, true).file);
    }
    args.push_back(name);
  }
  std::set<std::string> names;
  for (const char* jobs : {"1", "4"}) {
    std::filesystem::create_directory(Path(std::string("out") + jobs));
    std::vector<std::string> run = {"-j", jobs, "-o", std::string("out") + jobs};
    run.insert(run.end(), args.begin(), args.end());
    const RunResult result = Run(run);
    EXPECT_EQ(result.status, 1) << jobs;
    EXPECT_EQ(result.err, expected) << jobs;
    names = Files(std::string("out") + jobs);
  }
  EXPECT_EQ(Files("out1"), Files("out4"));
  for (const std::string& name : names) {
    EXPECT_EQ(Contents("out1/" + name), Contents("out4/" + name)) << name;
  }
  const auto manifests = std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > 11 && name.compare(name.size() - 11, 11, ".tiles.json") == 0;
  });
  EXPECT_EQ(manifests, 10);
}

struct Clash {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class NameClashTest : public TileTest, public testing::WithParamInterface<Clash> {};

// Two inputs that would write the same names are refused before anything is written.
TEST_P(NameClashTest, IsAUsageError) {
  std::filesystem::create_directories(Path("a"));
  std::filesystem::create_directories(Path("b"));
  for (const std::string name : {"x.tim", "x.png", "a/x.tim", "b/x.tim"}) {
    Write(name, Tim15(2, 2, false).file);
  }
  const RunResult result = Run(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "timtex-tile: " + GetParam().message + "\n" + kUsage);
  EXPECT_EQ(Files(), (std::set<std::string>{"x.tim", "x.png"}));
  EXPECT_EQ(Files("a"), std::set<std::string>{"x.tim"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameClashTest,
    testing::Values(Clash{"SameFolderSameStem",
                          {"x.tim", "x.png"},
                          "x.tim and another input would write the same files: 'x.png'"},
                    Clash{"OneOutputFolder",
                          {"-o", "a", "x.tim", "b/x.tim"},
                          "x.tim and another input would write the same files: 'b/x.tim'"},
                    Clash{
                        "TheSameFolderSpeltTwoWays",
                        {"a/x.tim", "./a/../a/x.tim"},
                        "a/x.tim and another input would write the same files: './a/../a/x.tim'"}),
    [](const testing::TestParamInfo<Clash>& param) { return param.param.name; });

struct Usage {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class UsageTest : public TileTest, public testing::WithParamInterface<Usage> {};

TEST_P(UsageTest, PrintsTheUsageLine) {
  Write("in.tim", Tim15(2, 2, false).file);
  const RunResult result = Run(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "timtex-tile: " + GetParam().message + "\n" + kUsage);
  EXPECT_EQ(Files(), std::set<std::string>{"in.tim"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageTest,
    testing::Values(
        Usage{"NoInput", {}, "missing input"}, Usage{"OnlyOptions", {"--preview"}, "missing input"},
        Usage{"UnknownOption", {"--fast", "in.tim"}, "unknown option '--fast'"},
        Usage{"ScaleZero",
              {"--scale", "0", "in.tim"},
              "--scale takes a whole number from 1 to 32, not '0'"},
        Usage{"ScaleTooLarge",
              {"--scale=33", "in.tim"},
              "--scale takes a whole number from 1 to 32, not '33'"},
        Usage{"ScaleWithoutValue", {"in.tim", "--scale"}, "option needs a value: '--scale'"},
        Usage{"OutputWithoutValue", {"in.tim", "-o"}, "option needs a value: '-o'"},
        Usage{"JobsZero", {"-j", "0", "in.tim"}, "-j takes a whole number from 1 to 4, not '0'"},
        Usage{"JobsTooMany", {"-j", "5", "in.tim"}, "-j takes a whole number from 1 to 4, not '5'"},
        Usage{"JobsWithoutValue", {"in.tim", "-j"}, "option needs a value: '-j'"},
        Usage{"UnknownInABundle", {"-vx", "in.tim"}, "unknown option '-x'"},
        Usage{"BundleEndsWithoutValue", {"in.tim", "-vj"}, "option needs a value: '-j'"},
        Usage{"ValueForAFlag", {"--preview=yes", "in.tim"}, "option takes no value: '--preview'"}),
    [](const testing::TestParamInfo<Usage>& param) { return param.param.name; });

// The command line is read as Unix tools read theirs: short options
// bundled, values attached or apart, long options with "=", and options
// after the inputs.
TEST_F(TileTest, EverySpellingOfTheOptionsGivesTheSameRun) {
  const Input in = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 40, 33, true));
  Write("a.png", in.file);
  ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
  const std::vector<std::vector<std::string>> spellings = {
      {"-v", "-j", "2", "-o", "out", "--preview", "--scale", "2", "a.png"},
      {"-vj2", "-oout", "--preview", "--scale=2", "a.png"},
      {"a.png", "--scale=2", "-vo", "out", "--preview", "-j2"},
  };
  std::map<std::string, Bytes> first;
  for (const std::vector<std::string>& args : spellings) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "timtex-tile: a.png: 40 x 33, 4 tiles, per-tile palette, 2 quantized\n");
    std::map<std::string, Bytes> files;
    for (const std::string& name : Files("out")) {
      files[name] = Contents("out/" + name);
    }
    EXPECT_EQ(files.size(), 6U);  // four tiles, the preview and the manifest
    if (first.empty()) {
      first = files;
    }
    EXPECT_EQ(files, first);
  }
}

TEST_F(TileTest, DoubleDashEndsTheOptions) {
  const Input in = Tim15(2, 2, false);
  Write("-v.tim", in.file);
  const RunResult result = Run({"--", "-v.tim"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::set<std::string> names{"-v.tim"};
  CheckTiles(in, "-v.tim", "-v", names);
}

TEST_F(TileTest, HelpAndVersionGoToStandardOutput) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("timtex-tile ") + TIMTEX_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0U);
  EXPECT_EQ(help.err, "");
}

TEST_F(TileTest, HelpToAFullOutputFails) {
  for (const std::string option : {"--help", "--version"}) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    timtest::ChildSetup setup;
    setup.stdoutFd = full;
    const RunResult result = timtest::RunProgram(TIMTEX_TILE_EXE, {option}, Path(""), setup);
    close(full);
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_EQ(result.err, "timtex-tile: (standard output): No space left on device\n") << option;
  }
}

// Every exact tile's pixels against ImageMagick's own reading of the source.
class ImageMagickTest : public TileTest, public testing::WithParamInterface<TileCase> {};

TEST_P(ImageMagickTest, ExactTilesMatchImageMagicksPixels) {
  if (std::string(IMAGEMAGICK_CONVERT).empty()) {
    GTEST_SKIP() << "SKIPPED: ImageMagick's convert is not installed (Debian: imagemagick)";
  }
  const TileCase& c = GetParam();
  const std::string source = "in" + c.extension;
  Write(source, c.input.file);
  ASSERT_EQ(Run({source}).status, 0);
  const std::string reader = c.extension == ".tim" ? "TIM:" + source + "[0]" : source + "[0]";
  const RunResult decoded =
      timtest::RunProgram(IMAGEMAGICK_CONVERT, {reader, "-depth", "8", "rgba:-"}, Path(""));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), 4 * c.input.width * c.input.height);
  const Json manifest = Json::parse(Text("in.tiles.json"));
  std::size_t checked = 0;
  for (const Json& tile : manifest["tiles"]) {
    if (!tile["exact"].get<bool>()) {
      continue;
    }
    const Bytes texture = Contents(tile["file"].get<std::string>());
    const auto x0 = tile["x"].get<std::size_t>();
    const auto y0 = tile["y"].get<std::size_t>();
    for (std::size_t y = 0; y < tile["height"].get<std::size_t>(); ++y) {
      for (std::size_t x = 0; x < tile["width"].get<std::size_t>(); ++x) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(
            &decoded.out[4 * ((y0 + y) * c.input.width + x0 + x)]);
        ASSERT_EQ(Shown(texture, x + 32 * y), timtest::Argb(p[0], p[1], p[2], p[3]))
            << tile["file"] << " " << x << "," << y;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0U);
}

// ImageMagick reads TIM files of the palettised modes, and PNGs of every kind.
INSTANTIATE_TEST_SUITE_P(Inputs, ImageMagickTest, testing::ValuesIn([] {
                           std::vector<TileCase> cases;
                           for (const TileCase& c : TileCases()) {
                             if (c.extension == ".png" || c.name.rfind("Tim4Bit", 0) == 0 ||
                                 c.name.rfind("Tim8Bit", 0) == 0) {
                               cases.push_back(c);
                             }
                           }
                           return cases;
                         }()),
                         [](const testing::TestParamInfo<TileCase>& param) {
                           return param.param.name;
                         });

}  // namespace
