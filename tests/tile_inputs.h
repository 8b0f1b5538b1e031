// Builds the inputs of the timtex-tile tests in code: PNG files of every
// colour type through libspng's encoder, and the ARGB4444 colour each
// pixel of an input must become, worked out here from the samples alone.
#ifndef TIMTEX_TESTS_TILE_INPUTS_H
#define TIMTEX_TESTS_TILE_INPUTS_H

#include <spng.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tim_builder.h"

namespace timtest {

// A PNG image as its samples: `samples` holds width x height pixels of
// `channels` samples each, every one below 2^depth.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colourType = SPNG_COLOR_TYPE_TRUECOLOR;
  std::uint8_t depth = 8;
  bool interlaced = false;
  std::vector<std::uint16_t> samples;
  std::vector<std::array<std::uint8_t, 3>> palette;  // for an indexed image
  std::vector<std::uint8_t> paletteAlpha;            // its tRNS chunk, when not empty
};

inline std::size_t Channels(std::uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    default:
      return 4;
  }
}

// The image's rows as stored in PNG: samples packed most significant bit
// first below 8 bits, big-endian at 16, each row starting on a byte.
inline Bytes PackRows(const PngImage& png) {
  const std::size_t perRow = png.width * Channels(png.colourType);
  Bytes out;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    unsigned bits = 0;
    unsigned held = 0;
    for (std::size_t s = 0; s < perRow; ++s) {
      const unsigned value = png.samples[y * perRow + s];
      if (png.depth == 16) {
        PutLe16(out, ((value & 0xFFU) << 8U) | (value >> 8U));  // big-endian
      } else {
        held = (held << png.depth) | value;
        bits += png.depth;
        if (bits == 8) {
          out.push_back(static_cast<std::uint8_t>(held));
          bits = 0;
          held = 0;
        }
      }
    }
    if (bits != 0) {
      out.push_back(static_cast<std::uint8_t>(held << (8U - bits)));
    }
  }
  return out;
}

// The PNG file of `png`, encoded by libspng; empty if it refuses.
inline Bytes EncodeTestPng(const PngImage& png) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_ihdr header{};
  header.width = png.width;
  header.height = png.height;
  header.bit_depth = png.depth;
  header.color_type = png.colourType;
  header.interlace_method = png.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  error = error != 0 ? error : spng_set_ihdr(ctx, &header);
  if (error == 0 && !png.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(png.palette.size());
    for (std::size_t k = 0; k < png.palette.size(); ++k) {
      plte.entries[k].red = png.palette[k][0];
      plte.entries[k].green = png.palette[k][1];
      plte.entries[k].blue = png.palette[k][2];
    }
    error = spng_set_plte(ctx, &plte);
  }
  if (error == 0 && !png.paletteAlpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(png.paletteAlpha.size());
    for (std::size_t k = 0; k < png.paletteAlpha.size(); ++k) {
      trns.type3_alpha[k] = png.paletteAlpha[k];
    }
    error = spng_set_trns(ctx, &trns);
  }
  Bytes rows = PackRows(png);
  Bytes out;
  if (error == 0) {
    error = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (error == 0) {
    std::size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx, &length, &error);
    if (buffer != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      out.assign(bytes, bytes + length);
      std::free(buffer);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// A sample of `depth` bits as the 8-bit value PNG defines for it.
inline unsigned EightBitSample(unsigned value, unsigned depth) {
  if (depth == 16) {
    return value >> 8U;
  }
  return value * 255U / ((1U << depth) - 1U);
}

// The 4-bit level nearest an 8-bit value: v * 15 / 255, rounded.
inline unsigned Level(unsigned value) {
  return static_cast<unsigned>(std::lround(static_cast<double>(value) * 15.0 / 255.0));
}

// 8-bit channels as ARGB4444, the nearest level each; no alpha left is 0x0000.
inline std::uint16_t Argb(unsigned red, unsigned green, unsigned blue, unsigned alpha) {
  if (Level(alpha) == 0) {
    return 0;
  }
  return static_cast<std::uint16_t>((Level(alpha) << 12U) | (Level(red) << 8U) |
                                    (Level(green) << 4U) | Level(blue));
}

// A pixel as the PSNR measures it against the source: 8 bits a channel,
// alpha, red, green, blue; one that is 0x0000 for its alpha keeps only that.
using Source8 = std::array<unsigned, 4>;

inline Source8 SourceOf(unsigned red, unsigned green, unsigned blue, unsigned alpha) {
  if (Argb(red, green, blue, alpha) == 0) {
    return {alpha, 0, 0, 0};
  }
  return {alpha, red, green, blue};
}

// The 8-bit channels of every pixel of `png`, as libspng gives them.
inline std::vector<std::array<unsigned, 4>> PngRgba(const PngImage& png) {
  const std::size_t channels = Channels(png.colourType);
  std::vector<std::array<unsigned, 4>> out;
  for (std::size_t i = 0; i < std::size_t{png.width} * png.height; ++i) {
    const std::uint16_t* s = png.samples.data() + i * channels;
    unsigned c[4] = {0, 0, 0, 255};
    switch (png.colourType) {
      case SPNG_COLOR_TYPE_INDEXED:
        c[0] = png.palette[s[0]][0];
        c[1] = png.palette[s[0]][1];
        c[2] = png.palette[s[0]][2];
        c[3] = s[0] < png.paletteAlpha.size() ? png.paletteAlpha[s[0]] : 255U;
        break;
      case SPNG_COLOR_TYPE_GRAYSCALE:
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        c[0] = c[1] = c[2] = EightBitSample(s[0], png.depth);
        c[3] = channels == 2 ? EightBitSample(s[1], png.depth) : 255U;
        break;
      default:
        for (std::size_t k = 0; k < channels; ++k) {
          c[k] = EightBitSample(s[k], png.depth);
        }
    }
    out.push_back({c[0], c[1], c[2], c[3]});
  }
  return out;
}

// What every pixel of `png` must become.
inline std::vector<std::uint16_t> PngColours(const PngImage& png) {
  std::vector<std::uint16_t> out;
  for (const std::array<unsigned, 4>& c : PngRgba(png)) {
    out.push_back(Argb(c[0], c[1], c[2], c[3]));
  }
  return out;
}

// Every pixel of `png` as its source, for the PSNR.
inline std::vector<Source8> PngSources(const PngImage& png) {
  std::vector<Source8> out;
  for (const std::array<unsigned, 4>& c : PngRgba(png)) {
    out.push_back(SourceOf(c[0], c[1], c[2], c[3]));
  }
  return out;
}

// A TIM colour word as ARGB4444: each 5-bit channel's top four bits, alpha
// 0xF; with `transparent`, the word 0x0000 is 0x0000.
// A TIM colour word as its source, for the PSNR: each 5-bit channel
// widened to 8 bits, (v << 3) | (v >> 2); 0x0000 with `transparent`.
inline Source8 TimSource(std::uint16_t word, bool transparent = false) {
  if (transparent && word == 0) {
    return {0, 0, 0, 0};
  }
  const auto widen = [](unsigned v) { return (v << 3U) | (v >> 2U); };
  return {255U, widen(word & 0x1FU), widen((word >> 5U) & 0x1FU), widen((word >> 10U) & 0x1FU)};
}

inline std::uint16_t TimArgb(std::uint16_t word, bool transparent = false) {
  if (transparent && word == 0) {
    return 0;
  }
  const unsigned red = (word & 0x1FU) >> 1U;
  const unsigned green = ((word >> 5U) & 0x1FU) >> 1U;
  const unsigned blue = ((word >> 10U) & 0x1FU) >> 1U;
  return static_cast<std::uint16_t>(0xF000U | (red << 8U) | (green << 4U) | blue);
}

// An RGBA PNG of ARGB4444 colours, row after row: each channel c as 8 bits
// c * 17, which decodes back to c.
inline Bytes Argb4444Png(std::size_t width, std::size_t height,
                         const std::vector<std::uint16_t>& colours) {
  PngImage png;
  png.width = static_cast<std::uint32_t>(width);
  png.height = static_cast<std::uint32_t>(height);
  png.colourType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  for (const std::uint16_t colour : colours) {
    for (const unsigned shift : {8U, 4U, 0U, 12U}) {
      png.samples.push_back(static_cast<std::uint16_t>(((colour >> shift) & 0xFU) * 17U));
    }
  }
  return EncodeTestPng(png);
}

// timtex-tile's usage line, as it prints it after a usage error.
inline constexpr char kTileUsage[] =
    "Usage: timtex-tile [-o DIR [--parents]] [-u] [-m] [--bank] [--header] [--tiled] "
    "[--transparent] [--palette FILE] [--clut N] [--palettes N [--shared-palettes]] [--dither] "
    "[--preview] [--scale N] [-j N] [-v] INPUT...\n";

// A 15-bit TIM of a few colours per tile, so that no tile needs the
// quantizer and a run is quick; `shade` tells two versions apart.
inline Bytes FewColourTim(std::uint16_t width, std::uint16_t height, unsigned shade) {
  Bytes data;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      PutLe16(data, ((x / 8 + y / 8 + shade) % 5) * 0x0C63U + shade);
    }
  }
  return Cat({FileHeader(0x02), ImageBlock(width, height, data)});
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_TILE_INPUTS_H
