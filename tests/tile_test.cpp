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
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "common/bytes.h"
#include "kept_manifests.h"
#include "temp_folder.h"
#include "tile_inputs.h"
#include "tim_builder.h"

namespace {

// The program under test: this build's, or the one TIMTEX_TILE_EXE names.
const char* const kTile = timtest::ToolPath("TIMTEX_TILE_EXE", TIMTEX_TILE_EXE);

using timtest::Bytes;
using timtest::Cat;
using timtest::ClutBlock;
using timtest::FileHeader;
using timtest::ImageBlock;
using timtest::PngImage;
using timtest::RunResult;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage = timtest::kTileUsage;

// An input file and what the tool must make of it.
struct Input {
  Bytes file;
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> colours;     // ARGB4444 per pixel, row after row
  std::vector<timtest::Source8> sources;  // each pixel as the source gives it, for the PSNR
  bool shared = false;                    // the CLUT indices are kept
  std::vector<std::uint8_t> indices;      // for a shared palette
  std::array<std::uint16_t, 16> sharedPalette{};
  std::vector<std::string> warnings;  // the manifest's, when there are any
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
      in.sources.push_back(timtest::TimSource(clut[index]));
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
      in.sources.push_back(timtest::TimSource(static_cast<std::uint16_t>(word)));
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
      in.sources.push_back(timtest::SourceOf(red, green, blue, 255));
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
  in.sources = timtest::PngSources(png);
  in.file = timtest::EncodeTestPng(png);
  // An indexed image of PLTE entries 0-15 keeps them and its palette.
  if (png.colourType == SPNG_COLOR_TYPE_INDEXED &&
      *std::max_element(png.samples.begin(), png.samples.end()) < 16) {
    in.shared = true;
    in.indices.assign(png.samples.begin(), png.samples.end());
    for (std::size_t k = 0; k < 16 && k < png.palette.size(); ++k) {
      const unsigned alpha = k < png.paletteAlpha.size() ? png.paletteAlpha[k] : 255U;
      in.sharedPalette[k] =
          timtest::Argb(png.palette[k][0], png.palette[k][1], png.palette[k][2], alpha);
    }
  }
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

// An indexed PNG of `depth` bits whose pixels use `entries` PLTE entries
// (at most 16), following Few; entries k and k + 8 differ only below the top
// four bits of each channel, so that they are one ARGB4444 colour.
Input IndexedPng(std::uint8_t depth, std::uint32_t width, std::uint32_t height, unsigned entries,
                 bool alpha = false, bool interlaced = false) {
  PngImage png;
  png.width = width;
  png.height = height;
  png.colourType = SPNG_COLOR_TYPE_INDEXED;
  png.depth = depth;
  png.interlaced = interlaced;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      png.samples.push_back(static_cast<std::uint16_t>(Few(x, y) % entries));
    }
  }
  for (unsigned k = 0; k < entries; ++k) {
    const auto low = static_cast<std::uint8_t>(k >= 8 ? 0x0F : 0x00);
    const unsigned base = (k % 8) * 32;
    png.palette.push_back({static_cast<std::uint8_t>(base | low),
                           static_cast<std::uint8_t>((255 - base) | low),
                           static_cast<std::uint8_t>(((k % 8) * 80 % 256) | low)});
    if (alpha) {
      png.paletteAlpha.push_back(static_cast<std::uint8_t>(k * 17));
    }
  }
  return FromPng(png);
}

// A 4-bit CLUT TIM whose image block length counts more bytes than its
// size needs, all of them in the file: read as the length says, as ever.
Input LengthPastThePixels() {
  Input in = ClutTim(4, 40, 8, 0);
  in.file.insert(in.file.end(), 6, 0xEE);
  const std::size_t defn = 8 + 12 + 32;
  const std::uint32_t length = 12 + 10 * 8 * 2 + 6;
  for (unsigned b = 0; b < 4; ++b) {
    in.file[defn + b] = static_cast<std::uint8_t>(length >> (8 * b));
  }
  return in;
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
// exactly: the distinct colours of its 1024 texels in order of first
// appearance, the padding 0x0000; or, when that is 17 colours, the 16
// inside, the padding entry 0.
Bytes ExactTexture(const std::vector<std::uint16_t>& colours, std::size_t width) {
  std::vector<std::uint16_t> texelColours(1024, 0);
  std::vector<bool> inside(1024, false);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    texelColours[i % width + 32 * (i / width)] = colours[i];
    inside[i % width + 32 * (i / width)] = true;
  }
  std::vector<std::uint16_t> palette;
  for (const std::uint16_t colour : texelColours) {
    if (std::find(palette.begin(), palette.end(), colour) == palette.end()) {
      palette.push_back(colour);
    }
  }
  const bool room = palette.size() <= 16;
  if (!room) {
    palette.clear();
    for (const std::uint16_t colour : colours) {
      if (std::find(palette.begin(), palette.end(), colour) == palette.end()) {
        palette.push_back(colour);
      }
    }
  }
  std::vector<unsigned> texels(1024, 0);
  for (std::size_t i = 0; i < 1024; ++i) {
    if (room || inside[i]) {
      texels[i] = static_cast<unsigned>(std::find(palette.begin(), palette.end(), texelColours[i]) -
                                        palette.begin());
    }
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

// The padding's index in `texture`: its first 0x0000 entry, or 0.
unsigned PaddingOf(const Bytes& texture) {
  for (unsigned k = 0; k < 16; ++k) {
    if (texture[std::size_t{2} * k] == 0 && texture[std::size_t{2} * k + 1] == 0) {
      return k;
    }
  }
  return 0;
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
// The PSNR of a tile's inside pixels, `width` wide, as `texture` shows
// them, against their sources, 8 bits a channel.
double Psnr(const std::vector<timtest::Source8>& sources, std::size_t width, const Bytes& texture) {
  double sum = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::uint16_t shown = Shown(texture, i % width + 32 * (i / width));
    for (unsigned k = 0; k < 4; ++k) {
      const double d = static_cast<double>(sources[i][k]) -
                       17.0 * static_cast<double>((shown >> (12U - 4U * k)) & 0xFU);
      sum += d * d;
    }
  }
  if (sum == 0) {
    return std::numeric_limits<double>::infinity();
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / (4.0 * static_cast<double>(sources.size()))));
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
    return timtest::RunProgram(kTile, args, Folder());
  }

  // Checks `rgba`, a decoded preview of `width` x `height` pixels at
  // `scale`, pixel by pixel against the tiles of `stem` (in a grid of more
  // than one).
  void ExpectPreviewShowsTiles(const Bytes& rgba, std::size_t width, std::size_t height,
                               std::size_t scale, const std::string& stem) const {
    ASSERT_EQ(rgba.size(), width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t ix = x / scale;
        const std::size_t iy = y / scale;
        const std::string file =
            stem + "-" + std::to_string(iy / 32) + "-" + std::to_string(ix / 32) + ".tex";
        const std::uint16_t shown = Shown(Contents(file), ix % 32 + 32 * (iy % 32));
        const std::uint8_t* p = &rgba[(y * width + x) * 4];
        ASSERT_EQ(p[0], ((shown >> 8U) & 0xF) * 17) << x << "," << y;
        ASSERT_EQ(p[1], ((shown >> 4U) & 0xF) * 17) << x << "," << y;
        ASSERT_EQ(p[2], (shown & 0xF) * 17) << x << "," << y;
        ASSERT_EQ(p[3], (shown >> 12U) * 17) << x << "," << y;
      }
    }
  }

  // Checks the tiles and manifest of `in`, written as `stem`, against what
  // its pixels must become; returns the manifest. `names` gets the file names.
  Json CheckTiles(const Input& in, const std::string& source, const std::string& stem,
                  std::set<std::string>& names, const std::string& folder = "") const {
    const std::string at = folder.empty() ? "" : folder + "/";
    const std::size_t rows = (in.height + 31) / 32;
    const std::size_t columns = (in.width + 31) / 32;
    Json written = Json::parse(Text(at + stem + ".tiles.json"));
    Json expected = {{"manifest_version", 3}, {"source", source},
                     {"width", in.width},     {"height", in.height},
                     {"tile_size", 32},       {"rows", rows},
                     {"columns", columns},    {"palette", in.shared ? "shared" : "per-tile"}};
    if (!in.warnings.empty()) {
      expected["warnings"] = in.warnings;
    }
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
        std::vector<timtest::Source8> sources;
        for (std::size_t y = 0; y < h; ++y) {
          for (std::size_t x = 0; x < w; ++x) {
            inside.push_back(in.colours[(32 * r + y) * in.width + 32 * c + x]);
            const std::size_t pixel = (32 * r + y) * in.width + 32 * c + x;
            // An input given by its colours alone has 4-bit sources.
            const unsigned colour = in.colours[pixel];
            sources.push_back(
                in.sources.empty()
                    ? timtest::Source8{(colour >> 12U) * 17U, ((colour >> 8U) & 0xFU) * 17U,
                                       ((colour >> 4U) & 0xFU) * 17U, (colour & 0xFU) * 17U}
                    : in.sources[pixel]);
          }
        }
        const std::set<std::uint16_t> distinct(inside.begin(), inside.end());
        const Bytes texture = Contents(at + file);
        bool exact = true;
        for (std::size_t i = 0; i < inside.size(); ++i) {
          exact = exact && Shown(texture, i % w + 32 * (i / w)) == inside[i];
        }
        Json tile = {{"file", file},  {"row", r},       {"column", c}, {"x", 32 * c},
                     {"y", 32 * r},   {"width", w},     {"height", h}, {"colours", distinct.size()},
                     {"exact", true}, {"psnr", nullptr}};
        if (in.shared) {
          Bytes want;
          for (std::uint16_t entry : in.sharedPalette) {
            timtest::PutLe16(want, entry);
          }
          // The padding is the palette's first 0x0000 entry, or entry 0.
          const auto* const clear = std::find(in.sharedPalette.begin(), in.sharedPalette.end(), 0);
          const auto padding = static_cast<unsigned>(
              clear == in.sharedPalette.end() ? 0 : clear - in.sharedPalette.begin());
          std::vector<unsigned> texels(1024, padding);
          for (std::size_t i = 0; i < inside.size(); ++i) {
            texels[i % w + 32 * (i / w)] = in.indices[(32 * r + i / w) * in.width + 32 * c + i % w];
          }
          for (std::size_t i = 0; i < 1024; i += 2) {
            want.push_back(static_cast<std::uint8_t>((texels[i] << 4U) | texels[i + 1]));
          }
          EXPECT_EQ(texture, want) << file;
          // A fixed palette may show a pixel in another colour than its own.
          if (!exact) {
            tile["exact"] = false;
            tile["psnr"] = written["tiles"][expected["tiles"].size()]["psnr"];
            EXPECT_NEAR(tile["psnr"].get<double>(), Psnr(sources, w, texture), 1e-9) << file;
          }
        } else if (distinct.size() <= 16) {
          EXPECT_EQ(texture, ExactTexture(inside, w)) << file;
        } else {
          EXPECT_EQ(texture.size(), 544U) << file;
          for (std::size_t i = 0; i < 1024; ++i) {
            if (i % 32 >= w || i / 32 >= h) {
              EXPECT_EQ(Shown(texture, i), 0U) << file << " texel " << i;  // transparent
              EXPECT_EQ(Texel(texture, i), PaddingOf(texture)) << file << " texel " << i;
            }
          }
          const double psnr = Psnr(sources, w, texture);
          EXPECT_FALSE(exact) << file;
          tile["exact"] = false;
          const Json& got = written["tiles"][expected["tiles"].size()]["psnr"];
          EXPECT_NEAR(got.get<double>(), psnr, 1e-9) << file;
          EXPECT_GT(psnr, 20.0) << file;
          tile["psnr"] = got;
        }
        expected["tiles"].push_back(tile);
      }
    }
    // Every file of the set: the tiles, and the preview when there is one
    // (a preview that the set does not have would have been removed).
    expected["files"] = Json::array();
    for (const Json& tile : expected["tiles"]) {
      expected["files"].push_back(tile["file"]);
    }
    if (Exists(at + stem + ".preview.png")) {
      expected["files"].push_back(stem + ".preview.png");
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
      {"PngPalette1Bit40x8", IndexedPng(1, 40, 8, 2), ".png"},
      {"PngPalette2Bit16x16", IndexedPng(2, 16, 16, 4, true), ".png"},
      {"PngPalette4Bit33x33", IndexedPng(4, 33, 33, 16, true), ".png"},
      {"PngPalette8BitSameColours64x32", IndexedPng(8, 64, 32, 16), ".png"},
      {"PngPaletteOfSeven40x40Interlaced", IndexedPng(8, 40, 40, 7, true, true), ".png"},
      {"Tim4BitLengthPastItsPixels", LengthPastThePixels(), ".tim"},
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

// Every pixel whose alpha is below 9 (nearest the 4-bit level 0) is the one
// colour 0x0000, whatever its red, green and blue.
TEST_F(TileTest, ClearPngPixelsAreOneColour) {
  PngImage png;
  png.width = 4;
  png.height = 1;
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  png.samples = {255, 0, 0, 0, 0, 255, 0, 8, 1, 2, 3, 9, 8, 9, 26, 255};
  const Input in = FromPng(png);
  ASSERT_EQ(in.colours, (std::vector<std::uint16_t>{0x0000, 0x0000, 0x1000, 0xF012}));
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
      // A 4096 x 4096 15-bit image, more than the frame buffer.
      {"TimAboveTheFrameBuffer",
       Cat({FileHeader(0x02), timtest::BlockHeader(12 + 4096 * 4096 * 2, 4096, 4096)}),
       "image data is 33554432 bytes, more than the 1048576 a TIM image may hold"},
      {"ClutAboveItsLimit", Cat({FileHeader(0x08), timtest::BlockHeader(12 + 32768, 16, 1024)}),
       "CLUT data is 32768 bytes, more than the 32767 a TIM CLUT may hold"},
      {"DataShorterThanSize", Cat({FileHeader(0x02), ImageBlock(2, 2, {0, 0, 0, 0, 0, 0})}),
       "image data is 6 bytes, shorter than the 8 its size needs"},
      {"ZeroHeight", Cat({FileHeader(0x02), ImageBlock(2, 0, {0, 0})}),
       "image has no pixels: its width or height is zero or negative"},
      {"NoTwentyFourBitPixel", Cat({FileHeader(0x03), ImageBlock(1, 1, {0, 0})}),
       "image has no pixels: a 24-bit row of one unit holds none"},
      // An image block length that ends before the pixels, in a file that
      // does not hold them all either.
      {"ShortLengthAndTooFewPixels",
       Cat({FileHeader(0x08), ClutBlock(timtest::Greys(16)), timtest::BlockHeader(28, 8, 32),
            Bytes(500, 0x11)}),
       "image data is 16 bytes, shorter than the 512 its size needs"},
      // A length past the pixels, in a file that holds the pixels but not
      // all that the length says.
      {"LengthPastTheFile",
       Cat({FileHeader(0x08), ClutBlock(timtest::Greys(16)), timtest::BlockHeader(12 + 600, 8, 32),
            Bytes(512, 0x11)}),
       "Cannot load texture data for bad.img"},
      {"CutPng", cutPng, "cannot decode PNG: end of stream"},
      {"PngOver4096", BigPngHeader(), "PNG is 5000 x 10 pixels, more than 4096 x 4096"},
      {"PngIndexBeyondItsPalette",
       [] {
         PngImage png;
         png.width = 4;
         png.height = 2;
         png.colourType = SPNG_COLOR_TYPE_INDEXED;
         png.samples = {0, 1, 0, 1, 1, 0, 5, 0};
         png.palette = {{255, 0, 0}, {0, 255, 0}};
         return timtest::EncodeTestPng(png);
       }(),
       "pixel (2, 1) uses palette index 5, beyond the PNG's 2 colours"},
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

// Where the texture defn of a TIM file starts.
std::size_t ImageDefn(const Bytes& tim) {
  return (tim[4] & 0x08U) != 0 ? 8 + ReadLe32(tim.data() + 8) : 8;
}

// The file with the image block length of the TIM `in` set to `length`,
// and the warning that it is read by its size.
Input WithImageLength(Input in, std::uint32_t length) {
  const std::size_t defn = ImageDefn(in.file);
  const auto needed = static_cast<std::uint32_t>(in.file.size() - defn);
  for (unsigned b = 0; b < 4; ++b) {
    in.file[defn + b] = static_cast<std::uint8_t>(length >> (8 * b));
  }
  in.warnings = {"image block length is " + std::to_string(length) + " bytes, shorter than the " +
                 std::to_string(needed) + " its size needs; read by its size"};
  return in;
}

struct ShortLength {
  std::string name;
  Input input;
  std::string summary;  // of -v
};

std::vector<ShortLength> ShortLengths() {
  const auto withoutHeader = [](const Input& in) {
    return WithImageLength(in,
                           static_cast<std::uint32_t>(in.file.size() - ImageDefn(in.file) - 12));
  };
  return {
      {"FourBitWithoutItsHeader", withoutHeader(ClutTim(4, 96, 64, 0)),
       "96 x 64, 6 tiles, shared palette, 0 quantized"},
      {"EightBitWithoutItsHeader", withoutHeader(ClutTim(8, 32, 20, 100)),
       "32 x 20, 1 tile, per-tile palette, 0 quantized"},
      {"FifteenBitWithoutItsHeader", withoutHeader(Tim15(96, 64, false)),
       "96 x 64, 6 tiles, per-tile palette, 0 quantized"},
      {"TwentyEightBytesFor2048", WithImageLength(ClutTim(4, 128, 32, 0), 28),
       "128 x 32, 4 tiles, shared palette, 0 quantized"},
      {"TwoHundredSixtyEightFor16384", WithImageLength(ClutTim(8, 128, 128, 0), 268),
       "128 x 128, 16 tiles, shared palette, 0 quantized"},
      {"Twelve", WithImageLength(Tim24(16, 16, false), 12),
       "16 x 16, 1 tile, per-tile palette, 0 quantized"},
      {"Zero", WithImageLength(Tim15(1, 1, false), 0),
       "1 x 1, 1 tile, per-tile palette, 0 quantized"},
  };
}

class ShortLengthTest : public TileTest, public testing::WithParamInterface<ShortLength> {};

// A TIM whose image block length ends before its pixels, all of them in
// the file: its tiles are those of the same TIM with the right length; the
// manifest and -v say how it was read.
TEST_P(ShortLengthTest, IsReadByItsSizeWithAWarning) {
  const ShortLength& c = GetParam();
  Write("in.tim", c.input.file);
  const RunResult result = Run({"-v", "in.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "timtex-tile: in.tim: warning: " + c.input.warnings[0] +
                            "\ntimtex-tile: in.tim: " + c.summary + "\n");
  std::set<std::string> names{"in.tim"};
  CheckTiles(c.input, "in.tim", "in", names);
  EXPECT_EQ(Files(), names);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortLengthTest, testing::ValuesIn(ShortLengths()),
                         [](const testing::TestParamInfo<ShortLength>& param) {
                           return param.param.name;
                         });

// Without -v the run is as silent as any other.
TEST_F(TileTest, ShortLengthWarnsOnlyInTheManifestWithoutVerbose) {
  const Input in = WithImageLength(ClutTim(4, 16, 16, 0), 28);
  Write("in.tim", in.file);
  const RunResult result = Run({"in.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::set<std::string> names{"in.tim"};
  const Json manifest = CheckTiles(in, "in.tim", "in", names);
  EXPECT_EQ(manifest["warnings"], Json(in.warnings));
}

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

// The -o folder is checked once, before any input: one message names it.
TEST_F(TileTest, AnOutputFolderThatCannotBeWrittenIsNamedOnce) {
  Write("in.tim", Tim15(2, 2, false).file);
  Write("b.tim", Tim15(40, 2, false).file);
  const RunResult result = Run({"-o", "nowhere", "in.tim", "b.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: nowhere: No such file or directory\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"b.tim", "in.tim"}));
  const RunResult file = Run({"-o", "in.tim", "b.tim"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "timtex-tile: in.tim: Not a directory\n");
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
  ASSERT_EQ(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
  spng_ctx_free(ctx);
  ExpectPreviewShowsTiles(rgba, 99, 99, 3, "in");
}

// The preview's encoding is the smallest that holds its colours: 4-bit
// indexed up to 16, 8-bit indexed up to 256, RGBA above; libspng and
// ImageMagick read the same pixels from each.
struct PreviewCase {
  const char* name;
  timtest::PngImage png;
  std::uint8_t depth;
  std::uint8_t colourType;
};

class PreviewEncodingTest : public TileTest, public testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewEncodingTest, IsTheSmallestThatHoldsTheColours) {
  const PreviewCase& c = GetParam();
  Write("in.png", FromPng(c.png).file);
  const RunResult result = Run({"--preview", "--scale", "2", "in.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes png = Contents("in.preview.png");
  const std::size_t width = std::size_t{2} * c.png.width;
  const std::size_t height = std::size_t{2} * c.png.height;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header{};
  ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  ASSERT_EQ(spng_get_ihdr(ctx, &header), 0);
  EXPECT_EQ(header.bit_depth, c.depth);
  EXPECT_EQ(header.color_type, c.colourType);
  EXPECT_EQ(header.filter_method, 0);
  Bytes rgba(width * height * 4);
  ASSERT_EQ(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
  spng_ctx_free(ctx);
  ExpectPreviewShowsTiles(rgba, width, height, 2, "in");
  if (std::string(IMAGEMAGICK_CONVERT).empty()) {
    GTEST_SKIP() << "SKIPPED: ImageMagick's convert is not installed (Debian: imagemagick)";
  }
  const RunResult decoded = timtest::RunProgram(
      IMAGEMAGICK_CONVERT, {"in.preview.png", "-depth", "8", "rgba:-"}, Path(""));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  ExpectPreviewShowsTiles(Bytes(decoded.out.begin(), decoded.out.end()), width, height, 2, "in");
}

INSTANTIATE_TEST_SUITE_P(
    Colours, PreviewEncodingTest,
    testing::Values(
        // 16 colours, some fully transparent, in two tiles.
        PreviewCase{"Sixteen", MakePng(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 40, 20), 4,
                    SPNG_COLOR_TYPE_INDEXED},
        // 16 palette colours in each of 4 tile groups: 64.
        PreviewCase{"SixtyFour", MakePng(SPNG_COLOR_TYPE_INDEXED, 8, 64, 64), 8,
                    SPNG_COLOR_TYPE_INDEXED},
        // 16 colours in each of 20 quantized tiles, each tile of its own red
        // and alpha: 320.
        PreviewCase{"Hundreds",
                    [] {
                      timtest::PngImage png;
                      png.width = 160;
                      png.height = 128;
                      png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
                      for (std::uint32_t y = 0; y < png.height; ++y) {
                        for (std::uint32_t x = 0; x < png.width; ++x) {
                          const std::uint32_t tile = (y / 32) * 5 + x / 32;
                          png.samples.push_back(static_cast<std::uint16_t>(17 * (tile % 16)));
                          png.samples.push_back(static_cast<std::uint16_t>(8 * (x % 32)));
                          png.samples.push_back(static_cast<std::uint16_t>(8 * (y % 32)));
                          png.samples.push_back(static_cast<std::uint16_t>(255 - 17 * (tile / 16)));
                        }
                      }
                      return png;
                    }(),
                    8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}),
    [](const testing::TestParamInfo<PreviewCase>& param) { return std::string(param.param.name); });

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

// Every file in the folder `sub`, by name, with its bytes.
std::map<std::string, Bytes> Snapshot(const timtest::TempFolderTest& test,
                                      const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      Bytes bytes;
      EXPECT_TRUE(timtest::ReadFile(entry.path().string(), bytes));
      files[entry.path().filename().string()] = bytes;
    }
  }
  static_cast<void>(test);
  return files;
}

// A rerun that fails keeps the earlier run's files as they were: here the
// place of one tile is taken by a folder.
TEST_F(TileTest, AFailedRerunKeepsTheEarlierFiles) {
  Write("a.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 64, 64)).file);
  ASSERT_EQ(Run({"--preview", "a.png"}).status, 0);
  const auto earlier = Snapshot(*this, Folder());
  ASSERT_EQ(unlink(Path("a-1-1.tex").c_str()), 0);
  ASSERT_EQ(mkdir(Path("a-1-1.tex").c_str(), 0777), 0);
  Write("a.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 64, 64, true)).file);
  const RunResult result = Run({"--preview", "a.png"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: ./a-1-1.tex: Is a directory\n");
  auto left = Snapshot(*this, Folder());
  auto expected = earlier;
  expected.erase("a-1-1.tex");
  expected["a.png"] = left["a.png"];
  EXPECT_EQ(left, expected);
}

// A rerun over an unchanged input rewrites nothing: every file is the same
// file as before, with its times, so that what a build made from them is
// not made again.
TEST_F(TileTest, ARerunOfAnUnchangedInputLeavesEveryFileAlone) {
  Write("a.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 64, 40, true)).file);
  ASSERT_EQ(Run({"--preview", "a.png"}).status, 0);
  std::map<std::string, std::pair<ino_t, long>> before;
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& name : Files()) {
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), old, 0), 0);
    struct stat info {};
    ASSERT_EQ(stat(Path(name).c_str(), &info), 0);
    before[name] = {info.st_ino, info.st_mtim.tv_sec};
  }
  const RunResult result = Run({"--preview", "a.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::pair<ino_t, long>> after;
  for (const std::string& name : Files()) {
    struct stat info {};
    ASSERT_EQ(stat(Path(name).c_str(), &info), 0);
    after[name] = {info.st_ino, info.st_mtim.tv_sec};
  }
  EXPECT_EQ(after, before);
}

// What a run of timtex-tile ARGS shows on a terminal, its standard error,
// with TIMTEX_TILE_PROGRESS_AFTER=`after`; its status into `status`.
std::string ShownOnATerminal(const std::string& folder, const std::vector<std::string>& args,
                             const std::string& after, int& status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(slave, 0);
  timtest::ChildSetup setup;
  setup.stderrFd = slave;
  setup.environment = {"TIMTEX_TILE_PROGRESS_AFTER=" + after};
  status = timtest::RunProgram(kTile, args, folder, setup).status;
  close(slave);
  std::string shown;
  char buffer[4096];
  const int flags = fcntl(master, F_GETFL);
  EXPECT_EQ(fcntl(master, F_SETFL, flags | O_NONBLOCK), 0);
  for (ssize_t got = 0; (got = read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  return shown;
}

// On a terminal, a long run shows one line that updates itself, erased at
// the end; a message (here -v's) takes the line's place first. Nothing of
// it when standard error is not a terminal (every other test). A test
// says when a run is long (TIMTEX_TILE_PROGRESS_AFTER, in milliseconds),
// so that it sees the same on any machine: at once, and after an hour,
// which no run here reaches.
TEST_F(TileTest, ALongRunShowsItsProgressOnATerminal) {
  Bytes noise;
  std::uint32_t seed = 1;
  for (int i = 0; i < 512 * 256; ++i) {
    seed = seed * 1103515245U + 12345U;
    timtest::PutLe16(noise, (seed >> 16U) & 0x7FFFU);
  }
  Write("noise.tim", Cat({FileHeader(0x02), ImageBlock(512, 256, noise)}));
  const std::vector<std::string> args = {"-v", "-j", "1", "noise.tim"};
  const std::string summary = "timtex-tile: noise.tim: 512 x 256, 128 tiles, per-tile palette";
  int status = -1;
  const std::string shown = ShownOnATerminal(Folder(), args, "0", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("\rtimtex-tile: 0/1 inputs, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" tiles\x1b[K"), std::string::npos) << shown;
  const std::size_t line = shown.find(summary);
  ASSERT_NE(line, std::string::npos) << shown;
  ASSERT_GE(line, 4U) << shown;
  EXPECT_EQ(shown.compare(line - 4, 4, "\r\x1b[K"), 0) << shown;
  EXPECT_EQ(shown.compare(shown.size() - 4, 4, "\r\x1b[K"), 0) << shown;
  const std::string quiet = ShownOnATerminal(Folder(), args, "3600000", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet.rfind(summary, 0), 0U) << quiet;
  EXPECT_EQ(quiet.find('\x1b'), std::string::npos) << quiet;
}

// Tiles that the earlier manifest listed and the new one does not go, and
// nothing else: not a file of another name that the manifest lists.
TEST_F(TileTest, AnImageThatShrinksLeavesNoStaleTiles) {
  Write("a.tim", Tim15(96, 64, false).file);
  ASSERT_EQ(Run({"a.tim"}).status, 0);
  Json manifest = Json::parse(Text("a.tiles.json"));
  manifest["tiles"].push_back({{"file", "notes.txt"}});
  manifest["tiles"].push_back({{"file", "../a-0-0.tex"}});
  const std::string text = manifest.dump();
  Write("a.tiles.json", Bytes(text.begin(), text.end()));
  Write("notes.txt", Bytes{'k', 'e', 'e', 'p'});
  const Input in = Tim15(64, 32, false);
  Write("a.tim", in.file);
  const RunResult result = Run({"a.tim"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::set<std::string> names{"a.tim", "notes.txt"};
  CheckTiles(in, "a.tim", "a", names);
  EXPECT_EQ(Files(), names);
}

// A thread that cannot start leaves its share to the others: with so little
// address space that no thread's stack fits, every input is still converted.
TEST_F(TileTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  if (timtest::kSanitizedTools) {
    GTEST_SKIP() << "a sanitized build needs far more address space";
  }
  std::vector<std::string> args{"-j", "4"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "i" + std::to_string(i) + ".tim";
    Write(name, Tim15(10 + static_cast<std::size_t>(i), 10, false).file);
    args.push_back(name);
  }
  for (const long long kib : {12000LL, 20000LL}) {
    timtest::ChildSetup setup;
    setup.addressSpaceLimit = kib * 1024;
    const RunResult result = timtest::RunProgram(kTile, args, Folder(), setup);
    EXPECT_EQ(result.status, 0) << kib << " KiB: " << result.err;
    EXPECT_EQ(result.err, "");
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(Exists("i" + std::to_string(i) + ".tiles.json")) << kib << " KiB";
    }
  }
}

// A stem as long as a name allows (its manifest's name is then 255 bytes)
// still converts on a rerun, late in a batch: no scratch name is longer
// than the final names, however many files came before it.
TEST_F(TileTest, ALongStemConvertsAgain) {
  std::vector<std::string> args{"-j", "1"};
  for (int i = 0; i < 12; ++i) {
    args.push_back("i" + std::to_string(i) + ".tim");
    Write(args.back(), Tim15(40, 8, false).file);
  }
  const std::string stem(244, 's');
  args.push_back(stem + ".tim");
  Write(args.back(), Tim15(64, 32, false).file);
  for (int run = 0; run < 2; ++run) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << "run " << run << ": " << result.err;
  }
  EXPECT_TRUE(Exists(stem + ".tiles.json"));
}

// A name that a manifest cannot carry exactly is refused, and nothing is
// written for it.
TEST_F(TileTest, ANameThatIsNotUtf8IsRefused) {
  const std::string name = "caf\xE9.tim";
  Write(name, Tim15(2, 2, false).file);
  Write("b.tim", Tim15(2, 2, false).file);
  const RunResult result = Run({name, "b.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: " + name +
                            ": the name is not valid UTF-8, which a manifest cannot carry\n");
  EXPECT_EQ(Files(), (std::set<std::string>{name, "b.tim", "b.tex", "b.tiles.json"}));
}

// An input that is not a regular file writes into the current folder, never
// into the folder of the device, such as /dev.
TEST_F(TileTest, StandardInputWritesIntoTheCurrentFolder) {
  const Input in = Tim15(40, 8, false);
  const RunResult result = timtest::RunProgram(kTile, {"/dev/stdin"}, Folder(), &in.file);
  ASSERT_EQ(result.status, 0) << result.err;
  std::set<std::string> names;
  CheckTiles(in, "/dev/stdin", "stdin", names);
  EXPECT_EQ(Files(), names);
}

// An endless input is refused once it has proved larger than the limit,
// without holding much more than the limit in memory.
TEST_F(TileTest, AnEndlessInputIsCappedWhileItIsRead) {
  if (timtest::kSanitizedTools) {
    GTEST_SKIP() << "a sanitized build needs far more address space";
  }
  timtest::ChildSetup setup;
  setup.addressSpaceLimit = 400LL * 1024 * 1024;
  const RunResult result = timtest::RunProgram(kTile, {"/dev/zero"}, Folder(), setup);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "timtex-tile: /dev/zero: file is larger than 256 MiB, the most an input may be\n");
  EXPECT_EQ(Files(), std::set<std::string>{});
}

// Writes `size` bytes from `data` to `fd`, in as many writes as it takes.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote <= 0) {
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// SIGINT, SIGTERM and SIGHUP stop a run soon: the input being converted
// writes nothing, the files of an earlier run stay as they were, no scratch
// file is left, and the status is 128 + the signal. The run reads its
// input from a FIFO, and the signal comes while the test still holds half
// of the image back, so that the run is at work then on any machine.
TEST_F(TileTest, AStopSignalEndsTheRunAndKeepsThePromise) {
  Write("big.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 32, 32, true)).file);
  ASSERT_EQ(Run({"big.png"}).status, 0);
  auto earlier = Snapshot(*this, Folder());
  earlier.erase("big.png");
  const Bytes big = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 2048, 2048, true)).file;
  ASSERT_EQ(unlink(Path("big.png").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("big.png").c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    timtest::ChildSetup setup;
    setup.whileRunning = [this, signal, &big](int pid) {
      // Opening the FIFO waits for the run to open it.
      const int fifo = open(Path("big.png").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
      const std::size_t half = big.size() / 2;
      EXPECT_TRUE(WriteAll(fifo, big.data(), half));
      EXPECT_EQ(kill(pid, signal), 0);
      EXPECT_TRUE(WriteAll(fifo, big.data() + half, big.size() - half));
      close(fifo);
    };
    const RunResult result = timtest::RunProgram(kTile, {"big.png"}, Folder(), setup);
    EXPECT_EQ(result.status, 128 + signal) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Snapshot(*this, Folder()), earlier) << "signal " << signal;
  }
}

// A truecolour PNG of noise: nearly every pixel a colour of its own, so
// that a palette budget's tiles are fitted jointly, which takes a while.
Bytes NoisePng(std::uint32_t width, std::uint32_t height) {
  PngImage png;
  png.width = width;
  png.height = height;
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR;
  png.depth = 8;
  std::uint32_t seed = 7;
  png.samples.resize(std::size_t{width} * height * 3);
  for (std::uint16_t& sample : png.samples) {
    seed = seed * 1103515245U + 12345U;
    sample = static_cast<std::uint16_t>((seed >> 16U) & 0xFFU);
  }
  return timtest::EncodeTestPng(png);
}

// The text of a small file of /proc, empty when it is gone (a thread or a
// process that has ended meanwhile).
std::string ProcText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Whether a thread of the running process `pid` goes by `name`; false
// once the process has ended (a zombie, not yet waited for).
bool HasThreadNamed(int pid, const std::string& name) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  const std::filesystem::directory_iterator threads(task, error);
  return std::any_of(begin(threads), end(threads), [&name](const auto& entry) {
    return ProcText(entry.path().string() + "/comm") == name + "\n";
  });
}

bool HasEnded(int pid) {
  const std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// A stop signal that comes while a palette budget's palettes are chosen
// (the thread that chooses them goes by "timtex-palettes" meanwhile, which
// the test waits for) ends the run there, with the signal's status, no
// word and nothing left: for one image's budget, and for a run's.
TEST_F(TileTest, AStopSignalWhilePalettesAreChosenEndsTheRun) {
  Write("noise.png", NoisePng(2048, 2048));
  const auto before = Snapshot(*this, Folder());
  for (const bool shared : {false, true}) {
    std::vector<std::string> args = {"--palettes", "256", "noise.png"};
    if (shared) {
      args.emplace_back("--shared-palettes");
    }
    bool choosing = false;
    timtest::ChildSetup setup;
    setup.whileRunning = [&choosing](int pid) {
      for (;;) {
        choosing = HasThreadNamed(pid, "timtex-palettes");
        if (choosing || HasEnded(pid)) {
          break;
        }
        usleep(1000);
      }
      kill(pid, SIGTERM);
    };
    const RunResult result = timtest::RunProgram(kTile, args, Folder(), setup);
    ASSERT_TRUE(choosing) << "the run ended before it chose palettes: " << result.err;
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Snapshot(*this, Folder()), before) << (shared ? "--shared-palettes" : "");
  }
}

// The colours of the --palette tests: full alpha, and channels that a TIM
// word, a PNG palette entry and a texture can all give.
std::array<std::uint16_t, 16> FixedColours() {
  std::array<std::uint16_t, 16> colours{};
  for (unsigned k = 0; k < 16; ++k) {
    colours[k] = static_cast<std::uint16_t>(0xF000U | (k << 8U) | ((15 - k) << 4U) | (k * 5 % 16));
  }
  return colours;
}

std::uint16_t TimWordOf(std::uint16_t colour) {
  const unsigned red = (colour >> 8U) & 0xFU;
  const unsigned green = (colour >> 4U) & 0xFU;
  const unsigned blue = colour & 0xFU;
  return static_cast<std::uint16_t>((red << 1U) | (green << 6U) | (blue << 11U));
}

// A palette file of each kind holding `colours`: a TIM's CLUT, a PNG's
// PLTE (with `alpha` as its tRNS when given), a texture's palette.
Bytes PaletteFile(const std::string& kind, const std::array<std::uint16_t, 16>& colours,
                  const std::vector<std::uint8_t>& alpha = {}) {
  if (kind == "tim") {
    std::vector<std::uint16_t> words;
    words.reserve(colours.size());
    for (const std::uint16_t colour : colours) {
      words.push_back(TimWordOf(colour));
    }
    return Cat({FileHeader(0x08), ClutBlock(words), ImageBlock(1, 1, {0, 0})});
  }
  if (kind == "png") {
    PngImage png;
    png.width = 1;
    png.height = 1;
    png.colourType = SPNG_COLOR_TYPE_INDEXED;
    png.samples = {0};
    for (const std::uint16_t colour : colours) {
      png.palette.push_back({static_cast<std::uint8_t>(((colour >> 8U) & 0xFU) * 17),
                             static_cast<std::uint8_t>(((colour >> 4U) & 0xFU) * 17),
                             static_cast<std::uint8_t>((colour & 0xFU) * 17)});
    }
    png.paletteAlpha = alpha;
    return timtest::EncodeTestPng(png);
  }
  Bytes tex;
  for (const std::uint16_t colour : colours) {
    timtest::PutLe16(tex, colour);
  }
  tex.resize(544, 0);
  return tex;
}

// The CLUT TIM `in` without its CLUT section, its indices into `palette`.
Input WithoutClut(Input in, const std::array<std::uint16_t, 16>& palette) {
  const std::size_t defn = ImageDefn(in.file);
  const std::uint32_t mode = in.file[4] & 0x07U;
  in.file = Cat({FileHeader(mode),
                 Bytes(in.file.begin() + static_cast<std::ptrdiff_t>(defn), in.file.end())});
  in.shared = true;
  in.sharedPalette = palette;
  for (std::size_t i = 0; i < in.colours.size(); ++i) {
    in.colours[i] = palette[in.indices[i]];
  }
  return in;
}

// The entry of `palette` nearest `colour`: least squared difference over
// the four channels, the lowest index on a tie.
std::uint8_t NearestOf(std::uint16_t colour, const std::array<std::uint16_t, 16>& palette) {
  std::uint8_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t k = 0; k < 16; ++k) {
    int distance = 0;
    for (unsigned shift = 0; shift < 16; shift += 4) {
      const int d = static_cast<int>((static_cast<unsigned>(colour) >> shift) & 0xFU) -
                    static_cast<int>((static_cast<unsigned>(palette[k]) >> shift) & 0xFU);
      distance += d * d;
    }
    if (distance < bestDistance) {
      best = static_cast<std::uint8_t>(k);
      bestDistance = distance;
    }
  }
  return best;
}

// `in` with every pixel's index that of the nearest colour of `palette`,
// and the warning for the transparent pixels that take a colour that is
// not.
Input MappedTo(Input in, const std::array<std::uint16_t, 16>& palette) {
  in.shared = true;
  in.sharedPalette = palette;
  in.indices.clear();
  std::size_t opaque = 0;
  for (const std::uint16_t colour : in.colours) {
    in.indices.push_back(NearestOf(colour, palette));
    opaque += (colour >> 12U) == 0 && (palette[in.indices.back()] >> 12U) != 0 ? 1U : 0U;
  }
  if (opaque != 0) {
    in.warnings = {"--palette makes " + std::to_string(opaque) + " transparent pixels opaque"};
  }
  return in;
}

class PaletteKindTest : public TileTest, public testing::WithParamInterface<std::string> {};

// A 4-bit and an 8-bit image without a CLUT keep their indices into the
// palette, from whichever kind of file it comes.
TEST_P(PaletteKindTest, GivesImagesWithoutAClutTheirColours) {
  const std::array<std::uint16_t, 16> colours = FixedColours();
  const std::string file = "pal." + GetParam();
  Write(file, PaletteFile(GetParam(), colours));
  const Input four = WithoutClut(ClutTim(4, 48, 40, 0), colours);
  const Input eight = WithoutClut(ClutTim(8, 32, 20, 0), colours);
  Write("four.tim", four.file);
  Write("eight.tim", eight.file);
  const RunResult result = Run({"-v", "--palette", file, "four.tim", "eight.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "timtex-tile: four.tim: 48 x 40, 4 tiles, shared palette, 0 quantized\n"
            "timtex-tile: eight.tim: 32 x 20, 1 tile, shared palette, 0 quantized\n");
  std::set<std::string> names{file, "four.tim", "eight.tim"};
  CheckTiles(four, "four.tim", "four", names);
  CheckTiles(eight, "eight.tim", "eight", names);
  EXPECT_EQ(Files(), names);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PaletteKindTest, testing::Values("tim", "png", "tex"));

struct MappedCase {
  std::string name;
  Input input;
  std::string extension;
};

class PaletteMapTest : public TileTest, public testing::WithParamInterface<MappedCase> {};

// Any other image has each pixel mapped to the nearest palette colour: the
// palette in every tile, and the PSNR of each tile that is not exact.
TEST_P(PaletteMapTest, MapsEveryPixelToTheNearestColour) {
  const std::array<std::uint16_t, 16> colours = FixedColours();
  Write("pal.tex", PaletteFile("tex", colours));
  const std::string source = "in" + GetParam().extension;
  Write(source, GetParam().input.file);
  const RunResult result = Run({"--palette", "pal.tex", source});
  EXPECT_EQ(result.status, 0);
  const Input mapped = MappedTo(GetParam().input, colours);
  EXPECT_EQ(result.err, mapped.warnings.empty()
                            ? ""
                            : "timtex-tile: " + source + ": warning: " + mapped.warnings[0] + "\n");
  std::set<std::string> names{"pal.tex", source};
  const Json manifest = CheckTiles(mapped, source, "in", names);
  EXPECT_EQ(Files(), names);
  EXPECT_EQ(manifest["palette"], "shared");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PaletteMapTest,
    testing::Values(MappedCase{"Tim15BitManyColours", Tim15(40, 33, true), ".tim"},
                    MappedCase{"Tim24Bit", Tim24(16, 16, false), ".tim"},
                    MappedCase{"ClutTimPerTile", ClutTim(8, 32, 20, 100), ".tim"},
                    MappedCase{"ClutTimShared", ClutTim(4, 16, 16, 0), ".tim"},
                    MappedCase{"PngRgba",
                               FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 33, 33, true)),
                               ".png"},
                    MappedCase{"PngIndexed", IndexedPng(4, 33, 33, 16, true), ".png"}),
    [](const testing::TestParamInfo<MappedCase>& param) { return param.param.name; });

// --transparent reads a TIM palette's colour words as it reads an input's:
// 0x0000 is clear with it, black without; a PNG palette takes its alpha
// from tRNS, whatever --transparent says.
TEST_F(TileTest, TransparentAppliesToATimPaletteAndTrnsToAPngOne) {
  std::array<std::uint16_t, 16> colours = FixedColours();
  colours[0] = 0xF000;  // black: TIM word 0x0000
  Write("pal.tim", PaletteFile("tim", colours));
  Write("pal.png", PaletteFile("png", colours, {0, 0x80}));
  for (const bool transparent : {false, true}) {
    std::array<std::uint16_t, 16> tim = colours;
    tim[0] = transparent ? 0x0000 : 0xF000;
    std::array<std::uint16_t, 16> png = colours;
    png[0] = 0x0000;
    png[1] = static_cast<std::uint16_t>(0x8000U | (colours[1] & 0x0FFFU));
    for (const auto& [file, palette] : {std::pair{"pal.tim", tim}, std::pair{"pal.png", png}}) {
      const Input in = WithoutClut(ClutTim(4, 16, 16, 0), palette);
      Write("in.tim", in.file);
      std::vector<std::string> args{"--palette", file, "in.tim"};
      if (transparent) {
        args.insert(args.begin(), "--transparent");
      }
      const RunResult result = Run(args);
      EXPECT_EQ(result.status, 0) << result.err;
      std::set<std::string> names;
      CheckTiles(in, "in.tim", "in", names);
    }
  }
}

// A palette of fewer than 16 colours keeps those it has; an index beyond
// them, or 16 and up in an 8-bit image, fails the input.
TEST_F(TileTest, IndicesBeyondThePaletteFailTheInput) {
  std::array<std::uint16_t, 16> colours = FixedColours();
  Write("pal.tex", PaletteFile("tex", colours));
  PngImage eight;
  eight.width = 1;
  eight.height = 1;
  eight.colourType = SPNG_COLOR_TYPE_INDEXED;
  eight.samples = {0};
  for (std::size_t k = 0; k < 8; ++k) {
    eight.palette.push_back({static_cast<std::uint8_t>(((colours[k] >> 8U) & 0xFU) * 17),
                             static_cast<std::uint8_t>(((colours[k] >> 4U) & 0xFU) * 17),
                             static_cast<std::uint8_t>((colours[k] & 0xFU) * 17)});
  }
  Write("pal8.png", timtest::EncodeTestPng(eight));
  // 8-bit, 2 x 2 units: index 200 at (1, 0).
  Write("eight.tim", Cat({FileHeader(0x01), ImageBlock(2, 2, {0, 200, 3, 4, 5, 6, 7, 8})}));
  // 4-bit, 1 x 2 units: index 9 at (3, 1).
  Write("four.tim", Cat({FileHeader(0x00), ImageBlock(1, 2, {0x10, 0x32, 0x54, 0x96})}));
  Write("low.tim", Cat({FileHeader(0x00), ImageBlock(1, 1, {0x10, 0x32})}));
  RunResult result = Run({"--palette", "pal.tex", "eight.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "timtex-tile: eight.tim: pixel (1, 0) uses index 200, beyond the 16 colours of "
            "--palette\n");
  result = Run({"--palette", "pal8.png", "four.tim", "low.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "timtex-tile: four.tim: pixel (3, 1) uses index 9, beyond the 8 colours of --palette\n");
  std::array<std::uint16_t, 16> short8{};
  std::copy(colours.begin(), colours.begin() + 8, short8.begin());
  Input low;
  low.width = 4;
  low.height = 1;
  low.shared = true;
  low.indices = {0, 1, 2, 3};
  low.sharedPalette = short8;
  low.colours = {short8[0], short8[1], short8[2], short8[3]};
  std::set<std::string> names{"pal.tex", "pal8.png", "eight.tim", "four.tim", "low.tim"};
  CheckTiles(low, "low.tim", "low", names);
  EXPECT_EQ(Files(), names);
}

struct BadPalette {
  std::string name;
  std::string file;  // its name
  Bytes bytes;       // not written when empty
  std::string reason;
};

class BadPaletteTest : public TileTest, public testing::WithParamInterface<BadPalette> {};

// A palette file that gives no palette is a usage error: nothing is read
// or written.
TEST_P(BadPaletteTest, IsAUsageError) {
  const BadPalette& c = GetParam();
  Write("in.tim", Tim15(2, 2, false).file);
  std::set<std::string> names{"in.tim"};
  if (!c.bytes.empty()) {
    Write(c.file, c.bytes);
    names.insert(c.file);
  }
  const RunResult result = Run({"--palette", c.file, "in.tim"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "timtex-tile: --palette '" + c.file + "': " + c.reason + "\n" + kUsage);
  EXPECT_EQ(Files(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadPaletteTest,
    testing::Values(
        BadPalette{"Missing", "none.tim", {}, "No such file or directory"},
        BadPalette{"TimWithoutClut", "pal.tim", Cat({FileHeader(0x02), ImageBlock(1, 1, {0, 0})}),
                   "the TIM has no CLUT colours to give"},
        BadPalette{"BrokenTim", "pal.tim", FileHeader(0x08), "Cannot load clut defn for pal.tim"},
        BadPalette{"PngWithoutPalette", "pal.png",
                   FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 2, 2)).file,
                   "the PNG has no palette (PLTE)"},
        BadPalette{"TextureOfWrongSize", "pal.TEX", Bytes(543, 0),
                   "a .tex file must be 544 bytes; this one is 543"},
        BadPalette{"NoneOfThem", "pal.txt", Bytes{'h', 'i', '\n'}, "not a TIM, PNG or .tex file"}),
    [](const testing::TestParamInfo<BadPalette>& param) { return param.param.name; });

// A CLUT TIM (4-bit, else 8-bit) of `rows` CLUT rows of `perRow` colours
// (Clut256's, from `first` on, as many as fit), whose pixel (x, y) has index
// Few(x, y) + offset, decoded through CLUT row `row`; `row` -1 stands for
// the CLUT taken as one list of colours, as without --clut.
Input MultiRowTim(unsigned bits, std::size_t width, std::size_t height, std::uint16_t perRow,
                  std::uint16_t rows, unsigned offset, int row) {
  const std::vector<std::uint16_t> all = Clut256();
  Input in = ClutTim(bits, width, height, offset);
  Bytes clut;
  for (std::size_t k = 0; k < std::size_t{perRow} * rows; ++k) {
    timtest::PutLe16(clut, all[k % all.size()]);
  }
  const std::size_t defn = ImageDefn(in.file);
  in.file = Cat({FileHeader(bits == 4 ? 0x08 : 0x09),
                 timtest::BlockHeader(static_cast<std::uint32_t>(12 + clut.size()), perRow, rows),
                 clut, Bytes(in.file.begin() + static_cast<std::ptrdiff_t>(defn), in.file.end())});
  const std::size_t first = row < 0 ? 0 : static_cast<std::size_t>(row) * perRow;
  in.colours.clear();
  in.sources.clear();
  std::vector<std::uint8_t> indices;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned index = Few(x, y) + offset;
      indices.push_back(static_cast<std::uint8_t>(index));
      in.colours.push_back(timtest::TimArgb(all[(first + index) % all.size()]));
      in.sources.push_back(timtest::TimSource(all[(first + index) % all.size()]));
    }
  }
  if (in.shared) {
    in.indices = indices;
    for (std::size_t k = 0; k < 16; ++k) {
      in.sharedPalette[k] = timtest::TimArgb(all[(first + k) % all.size()]);
    }
  }
  return in;
}

// Without --clut a CLUT of several rows is one list of colours, as ever,
// and -v says how many rows there are; --clut N takes row N's.
TEST_F(TileTest, ClutPicksTheRowAndVerboseCountsThem) {
  const Input whole = MultiRowTim(4, 48, 40, 16, 4, 0, -1);
  Write("four.tim", whole.file);
  const Input eightWhole = MultiRowTim(8, 32, 20, 256, 2, 100, -1);
  Write("eight.tim", eightWhole.file);
  RunResult result = Run({"-v", "four.tim", "eight.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "timtex-tile: four.tim: 48 x 40, 4 tiles, shared palette, 0 quantized, CLUT row 0 of "
            "4\ntimtex-tile: eight.tim: 32 x 20, 1 tile, per-tile palette, 0 quantized, CLUT "
            "row 0 of 2\n");
  std::set<std::string> names{"four.tim", "eight.tim"};
  CheckTiles(whole, "four.tim", "four", names);
  CheckTiles(eightWhole, "eight.tim", "eight", names);
  result = Run({"-v", "--clut", "2", "four.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "timtex-tile: four.tim: 48 x 40, 4 tiles, shared palette, 0 quantized, CLUT row 2 of "
            "4\n");
  CheckTiles(MultiRowTim(4, 48, 40, 16, 4, 0, 2), "four.tim", "four", names);
  result = Run({"--clut=1", "eight.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  CheckTiles(MultiRowTim(8, 32, 20, 256, 2, 100, 1), "eight.tim", "eight", names);
  EXPECT_EQ(Files(), names);
}

// A one-row CLUT says nothing more under -v, unless --clut is given.
TEST_F(TileTest, ClutOfOneRowIsNamedOnlyWhenAskedFor) {
  const Input in = ClutTim(4, 16, 16, 0);
  Write("in.tim", in.file);
  RunResult result = Run({"-v", "--clut", "0", "in.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "timtex-tile: in.tim: 16 x 16, 1 tile, shared palette, 0 quantized, CLUT row 0 of 1\n");
  std::set<std::string> names{"in.tim"};
  CheckTiles(in, "in.tim", "in", names);
}

// As --transparent leaves a PNG alone, --clut leaves every image without a
// CLUT as it would be: in a batch, only the CLUT images change.
TEST_F(TileTest, ClutLeavesImagesWithoutOneAlone) {
  const Input direct = Tim15(40, 8, false);
  const Input png = FromPng(MakePng(SPNG_COLOR_TYPE_INDEXED, 8, 40, 40));
  const Input indexed = IndexedPng(4, 16, 16, 16, true);
  const std::array<std::uint16_t, 16> colours = FixedColours();
  const Input fixed = WithoutClut(ClutTim(4, 16, 16, 0), colours);
  Write("direct.tim", direct.file);
  Write("png.png", png.file);
  Write("indexed.png", indexed.file);
  Write("fixed.tim", fixed.file);
  Write("pal.tex", PaletteFile("tex", colours));
  const RunResult result = Run({"-v", "--clut", "3", "direct.tim", "png.png", "indexed.png"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "timtex-tile: direct.tim: 40 x 8, 2 tiles, per-tile palette, 0 quantized\n"
            "timtex-tile: png.png: 40 x 40, 4 tiles, per-tile palette, 0 quantized\n"
            "timtex-tile: indexed.png: 16 x 16, 1 tile, shared palette, 0 quantized\n");
  const RunResult withPalette = Run({"--clut", "3", "--palette", "pal.tex", "fixed.tim"});
  EXPECT_EQ(withPalette.status, 0);
  EXPECT_EQ(withPalette.err, "");
  std::set<std::string> names{"direct.tim", "png.png", "indexed.png", "fixed.tim", "pal.tex"};
  CheckTiles(direct, "direct.tim", "direct", names);
  CheckTiles(png, "png.png", "png", names);
  CheckTiles(indexed, "indexed.png", "indexed", names);
  CheckTiles(fixed, "fixed.tim", "fixed", names);
  EXPECT_EQ(Files(), names);
}

struct BadRow {
  std::string name;
  Bytes file;
  std::string clut;
  std::string reason;
};

class BadRowTest : public TileTest, public testing::WithParamInterface<BadRow> {};

// A row that is not there fails the input.
TEST_P(BadRowTest, FailsTheInput) {
  const BadRow& c = GetParam();
  Write("bad.img", c.file);
  const RunResult result = Run({"--clut", c.clut, "bad.img"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "timtex-tile: bad.img: " + c.reason + "\n");
  EXPECT_EQ(Files(), std::set<std::string>{"bad.img"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRowTest,
    testing::Values(BadRow{"PastTheLastRow", MultiRowTim(4, 16, 16, 16, 4, 0, -1).file, "4",
                           "--clut 4: the CLUT holds rows 0 to 3 only"},
                    // The defn says four rows; the data holds two.
                    BadRow{"PastTheData",
                           Cat({FileHeader(0x08), timtest::BlockHeader(12 + 64, 16, 4),
                                Bytes(64, 0), ImageBlock(1, 1, {0, 0})}),
                           "2", "--clut 2: the CLUT holds rows 0 to 1 only"},
                    BadRow{"NoColoursPerRow",
                           Cat({FileHeader(0x08), timtest::BlockHeader(12 + 32, 0, 1), Bytes(32, 0),
                                ImageBlock(1, 1, {0, 0})}),
                           "0",
                           "--clut 0: the CLUT holds no whole row of the 0 colours its defn says"},
                    BadRow{"IndexPastTheRow", MultiRowTim(4, 16, 16, 8, 2, 0, -1).file, "1",
                           "pixel (3, 5) uses CLUT index 8, beyond the 8 colours of row 1"},
                    BadRow{"WithoutClut", Cat({FileHeader(0x00), ImageBlock(1, 1, {0, 0})}), "0",
                           "4-bit CLUT image without a CLUT section"}),
    [](const testing::TestParamInfo<BadRow>& param) { return param.param.name; });

// --parents puts each input's files below -o DIR in the input's own
// folder, made as needed, so that one name in two folders is no clash.
TEST_F(TileTest, ParentsKeepEachInputsFolder) {
  const Input a = Tim15(2, 2, false);
  const Input b = ClutTim(4, 40, 8, 0);
  const Input deep = FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 33, 4));
  const Input top = Tim15(3, 1, false);
  std::filesystem::create_directories(Path("art/a"));
  std::filesystem::create_directories(Path("art/b/deep"));
  std::filesystem::create_directories(Path("out/art"));
  Write("art/a/x.tim", a.file);
  Write("art/b/x.tim", b.file);
  Write("art/b/deep/x.png", deep.file);
  Write("top.tim", top.file);
  const RunResult result = Run({"--parents", "-o", "out", "art/a/x.tim", "./art/b/x.tim",
                                "art/a/../b/deep/x.png", "top.tim"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::set<std::string> names;
  CheckTiles(a, "art/a/x.tim", "x", names, "out/art/a");
  EXPECT_EQ(Files("out/art/a"), names);
  names.clear();
  CheckTiles(b, "./art/b/x.tim", "x", names, "out/art/b");
  EXPECT_EQ(Files("out/art/b"), names);
  names.clear();
  CheckTiles(deep, "art/a/../b/deep/x.png", "x", names, "out/art/b/deep");
  EXPECT_EQ(Files("out/art/b/deep"), names);
  names.clear();
  CheckTiles(top, "top.tim", "top", names, "out");
  EXPECT_EQ(Files("out"), names);
}

// An absolute input keeps its whole path below DIR, as cp --parents does.
TEST_F(TileTest, ParentsPutAnAbsoluteInputBelowTheOutputFolderToo) {
  const Input in = Tim15(2, 2, false);
  std::filesystem::create_directories(Path("src"));
  std::filesystem::create_directories(Path("out"));
  Write("src/x.tim", in.file);
  const std::string input = Path("src/x.tim");
  const RunResult result = Run({"--parents", "-o", "out", input});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string below = "out" + std::filesystem::path(Path("src")).lexically_normal().string();
  std::set<std::string> names;
  CheckTiles(in, input, "x", names, below);
  EXPECT_EQ(Files(below), names);
}

// A path that goes up out of DIR has no place inside it: a usage error,
// before anything is written.
TEST_F(TileTest, ParentsRefuseAPathThatGoesUp) {
  std::filesystem::create_directories(Path("in/a"));
  std::filesystem::create_directories(Path("out"));
  Write("in/a/x.tim", Tim15(2, 2, false).file);
  for (const std::string input : {"../in/a/x.tim", "in/a/../../../x.tim"}) {
    const RunResult result = Run({"--parents", "-o", "out", "in/a/x.tim", input});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "timtex-tile: --parents has no place inside the output folder for '" +
                              input + "'\n" + kUsage);
    EXPECT_TRUE(std::filesystem::is_empty(Path("out")));
  }
}

// No file lands outside DIR: a symbolic link below it is not followed, and
// a file where a folder should be fails its input alone.
TEST_F(TileTest, ParentsFollowNoLinkBelowTheOutputFolder) {
  const Input in = Tim15(2, 2, false);
  for (const std::string folder : {"a", "b", "c/d", "elsewhere"}) {
    std::filesystem::create_directories(Path(folder));
    Write(folder + "/x.tim", in.file);
  }
  std::filesystem::create_directories(Path("out/c"));
  ASSERT_EQ(symlink("../elsewhere", Path("out/a").c_str()), 0);
  ASSERT_EQ(symlink("../../elsewhere", Path("out/c/d").c_str()), 0);
  Write("out/b", Bytes{'f'});
  const RunResult result =
      Run({"--parents", "-o", "out", "a/x.tim", "b/x.tim", "c/d/x.tim", "elsewhere/x.tim"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "timtex-tile: out/a: a symbolic link, which --parents does not follow\n"
            "timtex-tile: out/b: Not a directory\n"
            "timtex-tile: out/c/d: a symbolic link, which --parents does not follow\n");
  EXPECT_EQ(Files("elsewhere"), std::set<std::string>{"x.tim"});
  std::set<std::string> names;
  CheckTiles(in, "elsewhere/x.tim", "x", names, "out/elsewhere");
  EXPECT_EQ(Files("out/elsewhere"), names);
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
                    Clash{"TheSameFolderSpeltTwoWays",
                          {"a/x.tim", "./a/../a/x.tim"},
                          "a/x.tim and another input would write the same files: './a/../a/x.tim'"},
                    Clash{"ParentsOfOneFolderSpeltTwoWays",
                          {"--parents", "-o", "a", "b/x.tim", "b/../b/x.png"},
                          "b/x.tim and another input would write the same files: 'b/../b/x.png'"},
                    Clash{"ParentsOfTheOutputFolderItself",
                          {"--parents", "-o", "a", "x.tim", "/x.png"},
                          "x.tim and another input would write the same files: '/x.png'"}),
    [](const testing::TestParamInfo<Clash>& param) { return param.param.name; });

// The check covers every name a run would write, tiles included, and the
// inputs themselves; every clash is named, then the usage, and nothing is
// written, whatever the number of threads.
TEST_F(TileTest, EveryNameClashIsNamedBeforeAnythingIsWritten) {
  Write("a.tim", Tim15(64, 64, false).file);    // a-0-0.tex to a-1-1.tex
  Write("a-0-1.tim", Tim15(2, 2, false).file);  // a-0-1.tex
  Write("x.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 4, 4)).file);
  Write("x.preview.png", FromPng(MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 8, 4, 4)).file);
  Write("y.tim", Tim15(2, 2, false).file);
  const std::set<std::string> inputs{"a.tim", "a-0-1.tim", "x.png", "x.preview.png", "y.tim"};
  for (const std::string jobs : {"1", "4"}) {
    const RunResult result =
        Run({"-j", jobs, "--preview", "a.tim", "a-0-1.tim", "x.png", "x.preview.png", "y.tim"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "timtex-tile: a.tim and another input would write the same files: 'a-0-1.tim'\n"
              "timtex-tile: x.png would write over an input: 'x.preview.png'\n" +
                  std::string(kUsage));
    EXPECT_EQ(Files(), inputs);
  }
  // A one-tile a.tim writes a.tex alone: no clash then.
  Write("a.tim", Tim15(2, 2, false).file);
  const RunResult fine = Run({"a.tim", "a-0-1.tim"});
  EXPECT_EQ(fine.status, 0) << fine.err;
}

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
        Usage{"ValueForAFlag", {"--preview=yes", "in.tim"}, "option takes no value: '--preview'"},
        Usage{"ClutNotANumber",
              {"--clut", "x", "in.tim"},
              "--clut takes a whole number from 0 to 65534, not 'x'"},
        Usage{"ClutTooLarge",
              {"--clut=65535", "in.tim"},
              "--clut takes a whole number from 0 to 65534, not '65535'"},
        Usage{"ClutNegative",
              {"--clut=-1", "in.tim"},
              "--clut takes a whole number from 0 to 65534, not '-1'"},
        Usage{"ClutEmpty",
              {"--clut=", "in.tim"},
              "--clut takes a whole number from 0 to 65534, not ''"},
        Usage{"PaletteEmpty", {"--palette=", "in.tim"}, "--palette needs a file, not ''"},
        Usage{"ParentsWithoutOutput", {"--parents", "in.tim"}, "--parents needs -o DIR"},
        Usage{"PalettesZero",
              {"--palettes", "0", "in.tim"},
              "--palettes takes a whole number from 1 to 256, not '0'"},
        Usage{"PalettesTooMany",
              {"--palettes=257", "in.tim"},
              "--palettes takes a whole number from 1 to 256, not '257'"},
        Usage{"SharedPalettesWithoutBudget",
              {"--shared-palettes", "in.tim"},
              "--shared-palettes needs --palettes N"}),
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
    EXPECT_EQ(result.err, "timtex-tile: a.png: 40 x 33, 4 tiles, per-tile palette, 3 quantized\n");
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
  const RunResult h = Run({"-h"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, help.out) << "-h is --help";
  EXPECT_EQ(h.err, "");
}

// The manual's usage line, its roff escapes undone, is the tool's.
TEST_F(TileTest, ManualShowsTheUsageLine) {
  Bytes page;
  ASSERT_TRUE(timtest::ReadFile(TIMTEX_TILE_MANUAL, page));
  const std::string text(page.begin(), page.end());
  const std::string start = ".B \"Usage: ";
  const std::size_t at = text.find(start);
  ASSERT_NE(at, std::string::npos);
  std::string line = text.substr(at + 4, text.find('\n', at) - at - 5);
  for (std::size_t dash = line.find("\\-"); dash != std::string::npos; dash = line.find("\\-")) {
    line.erase(dash, 1);
  }
  EXPECT_EQ(line + "\n", kUsage);
  EXPECT_EQ(Run({"--help"}).out.rfind(kUsage, 0), 0U);
}

TEST_F(TileTest, HelpToAFullOutputFails) {
  for (const std::string option : {"--help", "--version"}) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    timtest::ChildSetup setup;
    setup.stdoutFd = full;
    const RunResult result = timtest::RunProgram(kTile, {option}, Path(""), setup);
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
