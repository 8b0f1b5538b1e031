// Quality of the tile quantizer against ImageMagick's, tile by tile.
//
//   timtex-quality DIR       the TIM files in DIR; exits 1 when the bar is not met
//   timtex-quality --synthetic  images made here (gradients, noise, smooth fields); informative
//
// Built from the project's CMake with -DTIMTEX_BENCH=ON (target timtex-quality); bench/quality/run
// configures, builds and runs it. ImageMagick's convert must be on PATH. Images are decoded by
// timtex-tile's own decoder; images it refuses, or tiles with their shared CLUT, are skipped.
//
// Each image is cut into 32 x 32 tiles (tile (r, c) covers x in [32c, 32c + 32) and y in
// [32r, 32r + 32), clipped to the image). Every tile with more than 16 distinct colours is
// quantized three ways, each measured with TilePsnr against the tile's pixels:
//   ours   QuantizeTile without dither
//   plain  QuantizeTileUnrefined: libimagequant alone, before refinement
//   IM     convert -size WxH -depth 8 rgba:IN +dither -colors 16 -depth 8 rgba:OUT on the tile
//          widened x 17, every output channel cut to its top 4 bits
// An infinite PSNR counts as 99 dB. Each tile is also quantized a second time, which must give
// the same palette and indices. The bar, on real files: no tile more than 1 dB below ImageMagick
// and a mean difference of at least +3 dB.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "quantize/exact_palette.h"
#include "quantize/quantize.h"
#include "quantize/quantize_unrefined.h"

namespace {

constexpr double kWorstAllowed = -1.0;
constexpr double kMeanRequired = 3.0;

std::size_t DistinctColours(const std::vector<std::uint16_t>& tile) {
  Palette palette{};
  return ExactPalette(tile.data(), tile.size(), palette);
}

double Capped(double psnr) { return std::min(kPsnrCap, psnr); }

struct Totals {
  std::size_t tiles = 0;
  double sumOurs = 0.0;
  double sumPlain = 0.0;
  double sumImageMagick = 0.0;
  double sumDiff = 0.0;
  double sumPlainDiff = 0.0;
  double worstDiff = 1e9;
  std::string worstWhere;
  double worstPlainDiff = 1e9;
  std::string worstPlainWhere;
  std::size_t behind = 0;
  std::size_t plainBehind = 0;
  std::size_t nondeterministic = 0;
  std::size_t failures = 0;
  double seconds = 0.0;
  double slowest = 0.0;
  // FNV-1a over every palette and index of ours, in tile order: equal across runs and machines
  // when the quantizer is deterministic.
  std::uint64_t digest = 0xCBF29CE484222325ULL;
};

void Digest(std::uint64_t& digest, std::uint8_t byte) {
  digest = (digest ^ byte) * 0x100000001B3ULL;
}

void DigestTile(std::uint64_t& digest, const QuantizedTile& q) {
  for (const std::uint16_t c : q.palette) {
    Digest(digest, static_cast<std::uint8_t>(c & 0xFFU));
    Digest(digest, static_cast<std::uint8_t>(c >> 8));
  }
  for (const std::uint8_t index : q.indices) {
    Digest(digest, index);
  }
}

void Add(Totals& into, const Totals& from) {
  into.tiles += from.tiles;
  into.sumOurs += from.sumOurs;
  into.sumPlain += from.sumPlain;
  into.sumImageMagick += from.sumImageMagick;
  into.sumDiff += from.sumDiff;
  into.sumPlainDiff += from.sumPlainDiff;
  if (from.worstDiff < into.worstDiff) {
    into.worstDiff = from.worstDiff;
    into.worstWhere = from.worstWhere;
  }
  if (from.worstPlainDiff < into.worstPlainDiff) {
    into.worstPlainDiff = from.worstPlainDiff;
    into.worstPlainWhere = from.worstPlainWhere;
  }
  into.behind += from.behind;
  into.plainBehind += from.plainBehind;
  into.nondeterministic += from.nondeterministic;
  into.failures += from.failures;
  into.seconds += from.seconds;
  for (int shift = 0; shift < 64; shift += 8) {
    Digest(into.digest, static_cast<std::uint8_t>((from.digest >> shift) & 0xFFU));
  }
  into.slowest = std::max(into.slowest, from.slowest);
}

// One tile three ways, into `t`; false when a quantizer failed.
bool MeasureTile(const Image& tile, const std::string& where, const std::string& workDir,
                 Totals& t) {
  const std::size_t w = tile.width;
  const std::size_t h = tile.height;
  QuantizedTile ours;
  QuantizedTile again;
  QuantizedTile plain;
  const auto start = std::chrono::steady_clock::now();
  const bool quantized = QuantizeTile(tile.pixels.data(), w, h, false, ours);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double imageMagick = 0.0;
  if (!quantized || !QuantizeTile(tile.pixels.data(), w, h, false, again) ||
      !QuantizeTileUnrefined(tile.pixels.data(), w, h, plain) ||
      !ImageMagickPsnr(tile.pixels, w, h, workDir, imageMagick)) {
    return false;
  }
  if (ours.palette != again.palette || ours.indices != again.indices) {
    ++t.nondeterministic;
  }
  DigestTile(t.digest, ours);
  const double psnrOurs =
      Capped(TilePsnr(tile.pixels.data(), ours.palette, ours.indices.data(), w * h));
  const double psnrPlain =
      Capped(TilePsnr(tile.pixels.data(), plain.palette, plain.indices.data(), w * h));
  const double diff = psnrOurs - imageMagick;
  const double plainDiff = psnrPlain - imageMagick;
  ++t.tiles;
  t.sumOurs += psnrOurs;
  t.sumPlain += psnrPlain;
  t.sumImageMagick += imageMagick;
  t.sumDiff += diff;
  t.sumPlainDiff += plainDiff;
  if (diff < t.worstDiff) {
    t.worstDiff = diff;
    t.worstWhere = where;
  }
  if (plainDiff < t.worstPlainDiff) {
    t.worstPlainDiff = plainDiff;
    t.worstPlainWhere = where;
  }
  t.behind += diff < kWorstAllowed ? 1 : 0;
  t.plainBehind += plainDiff < kWorstAllowed ? 1 : 0;
  t.seconds += seconds;
  t.slowest = std::max(t.slowest, seconds);
  return true;
}

// Every tile of `image` with more than 16 colours, three ways.
Totals MeasureImage(const std::string& name, const Image& image, const std::string& workDir) {
  Totals t;
  const std::size_t rows = (image.height + kTileMaxSide - 1) / kTileMaxSide;
  const std::size_t columns = (image.width + kTileMaxSide - 1) / kTileMaxSide;
  Image tile;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      CutTile(image, r, c, tile);
      if (DistinctColours(tile.pixels) <= kTilePaletteColours) {
        continue;
      }
      std::string where = name;
      where += " (" + std::to_string(r) + ", " + std::to_string(c) + ")";
      if (!MeasureTile(tile, where, workDir, t)) {
        std::printf("  %s: a quantizer failed\n", where.c_str());
        ++t.failures;
      }
    }
  }
  return t;
}

void PrintLine(const std::string& name, std::size_t width, std::size_t height, const Totals& t) {
  if (t.tiles == 0) {
    std::printf("%-44s %4zux%-4zu no tile above 16 colours\n", name.c_str(), width, height);
    return;
  }
  const auto n = static_cast<double>(t.tiles);
  std::printf(
      "%-44s %4zux%-4zu tiles %3zu  ours %5.2f  IM %5.2f  diff %+5.2f (worst %+5.2f)"
      "  plain diff %+5.2f (worst %+5.2f)\n",
      name.c_str(), width, height, t.tiles, t.sumOurs / n, t.sumImageMagick / n, t.sumDiff / n,
      t.worstDiff, t.sumPlainDiff / n, t.worstPlainDiff);
}

// Prints the summary; true when the bar is met.
bool PrintSummary(const char* title, const Totals& t) {
  std::printf("\n%s\n", title);
  if (t.tiles == 0) {
    std::printf("  no tile above 16 colours\n");
    return false;
  }
  const auto n = static_cast<double>(t.tiles);
  std::printf("  tiles quantized            %zu\n", t.tiles);
  std::printf(
      "  mean PSNR                  ours %.2f dB, plain libimagequant %.2f dB, "
      "ImageMagick %.2f dB\n",
      t.sumOurs / n, t.sumPlain / n, t.sumImageMagick / n);
  std::printf(
      "  ours - ImageMagick         mean %+.2f dB, worst %+.2f dB at %s, "
      "%zu tiles more than 1 dB behind\n",
      t.sumDiff / n, t.worstDiff, t.worstWhere.c_str(), t.behind);
  std::printf(
      "  plain - ImageMagick        mean %+.2f dB, worst %+.2f dB at %s, "
      "%zu tiles more than 1 dB behind\n",
      t.sumPlainDiff / n, t.worstPlainDiff, t.worstPlainWhere.c_str(), t.plainBehind);
  std::printf("  time per tile              mean %.3f ms, slowest %.3f ms\n", 1e3 * t.seconds / n,
              1e3 * t.slowest);
  std::printf("  determinism                %zu tiles differed on a second run; digest %016llx\n",
              t.nondeterministic, static_cast<unsigned long long>(t.digest));
  if (t.failures > 0) {
    std::printf("  failures                   %zu tiles\n", t.failures);
  }
  return t.failures == 0 && t.nondeterministic == 0 && t.worstDiff >= kWorstAllowed &&
         t.sumDiff / n >= kMeanRequired;
}

bool EndsWithTim(const std::string& name) {
  if (name.size() < 4) {
    return false;
  }
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return tail == ".tim";
}

int MeasureFolder(const std::string& folder, const std::string& workDir) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::printf("cannot read the folder %s\n", folder.c_str());
    return 2;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (EndsWithTim(name)) {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  Totals all;
  std::vector<std::string> skipped;
  for (const std::string& name : names) {
    Image image;
    std::string path = folder;
    path += "/";
    path += name;
    if (!GetPixels(path, image)) {
      skipped.push_back(name);
      continue;
    }
    const Totals t = MeasureImage(name, image, workDir);
    PrintLine(name, image.width, image.height, t);
    Add(all, t);
  }
  for (const std::string& name : skipped) {
    std::printf("not measured (refused, or tiled with its own CLUT): %s\n", name.c_str());
  }
  const bool met = PrintSummary("Real files", all);
  std::printf("  bar (worst >= %+.1f dB, mean >= %+.1f dB) %s\n", kWorstAllowed, kMeanRequired,
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}

std::uint16_t FromUnit(double a, double r, double g, double b) {
  const auto q = [](double v) {
    return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 15.0));
  };
  const unsigned alpha = q(a);
  if (alpha == 0) {
    return 0x0000;
  }
  return static_cast<std::uint16_t>((alpha << 12) | (q(r) << 8) | (q(g) << 4) | q(b));
}

// Synthetic images: each a formula of (x, y) in [0, 1) plus noise of a given strength.
Image MakeSynthetic(std::size_t kind, Random& random) {
  Image image;
  image.width = 96;
  image.height = 96;
  image.pixels.resize(image.width * image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(image.width);
      const double v = static_cast<double>(y) / static_cast<double>(image.height);
      const double n = Unit(random) - 0.5;
      double a = 1.0;
      double r = 0.0;
      double g = 0.0;
      double b = 0.0;
      switch (kind) {
        case 0:  // a linear gradient in three channels
          r = u;
          g = v;
          b = 1.0 - u * v;
          break;
        case 1:  // uniform noise
          r = Unit(random);
          g = Unit(random);
          b = Unit(random);
          break;
        case 2:  // a smooth field, like a photograph's sky and foliage, with a little grain
          r = 0.5 + 0.35 * std::sin(6.0 * u + 2.0 * std::cos(5.0 * v)) + 0.06 * n;
          g = 0.5 + 0.35 * std::sin(4.0 * v + 3.0 * u * u) + 0.06 * n;
          b = 0.4 + 0.3 * std::cos(7.0 * u * v + 1.0) + 0.06 * n;
          break;
        case 3:  // noise around a few colours, like a texture of stone
          r = 0.4 + 0.2 * std::sin(20.0 * u) + 0.3 * n;
          g = 0.35 + 0.15 * std::cos(17.0 * v) + 0.3 * n;
          b = 0.3 + 0.25 * n;
          break;
        case 4:  // a radial gradient on a transparent background
          a = std::hypot(u - 0.5, v - 0.5) < 0.4 ? 1.0 : 0.0;
          r = 1.0 - 2.0 * std::hypot(u - 0.4, v - 0.4);
          g = 0.3 + 0.5 * u;
          b = 0.8 - 0.6 * v;
          break;
        default:  // a grey ramp with alpha falling off
          a = 1.0 - 0.8 * v;
          r = u;
          g = u;
          b = u;
          break;
      }
      image.pixels[y * image.width + x] = FromUnit(a, r, g, b);
    }
  }
  return image;
}

int MeasureSynthetic(const std::string& workDir) {
  const char* names[] = {"gradient",           "noise",     "smooth-field", "stone",
                         "radial-transparent", "alpha-ramp"};
  Random random;
  Totals all;
  for (std::size_t kind = 0; kind < sizeof names / sizeof names[0]; ++kind) {
    const Image image = MakeSynthetic(kind, random);
    const Totals t = MeasureImage(names[kind], image, workDir);
    PrintLine(names[kind], image.width, image.height, t);
    Add(all, t);
  }
  PrintSummary("Synthetic images (for information; the bar is on real files)", all);
  return all.failures == 0 && all.nondeterministic == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: timtex-quality DIR | --synthetic\n");
    return 2;
  }
  std::string workDir;
  if (!MakeWorkFolder("timtex-quality", workDir)) {
    std::printf("cannot make a temporary folder\n");
    return 2;
  }
  const std::string what = argv[1];
  const int status =
      what == "--synthetic" ? MeasureSynthetic(workDir) : MeasureFolder(what, workDir);
  RemoveWorkFolder(workDir);
  return status;
}
