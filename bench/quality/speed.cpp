// The tile quantizer's wall time against libimagequant's alone, with the same settings, on the
// same tiles, in one run.
//
//   timtex-quantize-speed [--rounds N] [--bound R] [FILE...]
//
// The tiles are every 32 x 32 tile of more than 16 colours of the TIM or PNG files given
// (decoded as timtex-tile decodes them) or, without a file, of a 1024 x 1024 photograph-like
// image made here (MakePhotographLike). Each round quantizes all of them once with QuantizeTile
// (without dither, as the quality measurement does) and once with QuantizeTileUnrefined, in
// turns that swap their order from round to round; the fastest pass of each of N rounds (5 by
// default) counts, since a pass can only be slowed by the machine, never sped up. Prints both
// times and their ratio, and a digest of every palette and index QuantizeTile gave, which must
// be the same in every round. Exits 1 when a quantizer fails, a round differs or, with --bound,
// the ratio is above R.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_images.h"
#include "quantize/exact_palette.h"
#include "quantize/quantize.h"
#include "quantize/quantize_unrefined.h"

namespace {

constexpr std::size_t kMadeSide = 1024;
constexpr std::uint64_t kMadeSeed = 1;

struct Settings {
  int rounds = 5;
  double bound = 0.0;  // none when 0
  std::vector<std::string> files;
};

bool ReadSettings(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--bound") && i + 1 < argc) {
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      if (*end != '\0' || value <= 0.0) {
        return false;
      }
      if (arg == "--rounds") {
        settings.rounds = static_cast<int>(value);
      } else {
        settings.bound = value;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      settings.files.push_back(arg);
    }
  }
  return settings.rounds >= 1;
}

std::size_t DistinctColours(const Image& tile) {
  Palette palette{};
  return ExactPalette(tile.pixels.data(), tile.pixels.size(), palette);
}

// Every tile of more than 16 colours of `image`, appended to `tiles`.
void AddTiles(const Image& image, std::vector<Image>& tiles) {
  const std::size_t rows = (image.height + kTileMaxSide - 1) / kTileMaxSide;
  const std::size_t columns = (image.width + kTileMaxSide - 1) / kTileMaxSide;
  Image tile;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      CutTile(image, r, c, tile);
      Palette palette{};
      if (ExactPalette(tile.pixels.data(), tile.pixels.size(), palette) > kTilePaletteColours) {
        tiles.push_back(tile);
      }
    }
  }
}

void Digest(std::uint64_t& digest, std::uint8_t byte) {
  digest = (digest ^ byte) * 0x100000001B3ULL;
}

// One pass of QuantizeTile (refined) or QuantizeTileUnrefined over `tiles`; its wall time in
// seconds into `seconds` and an FNV-1a digest of every palette and index into `digest`. False
// when a quantizer failed.
bool Pass(const std::vector<Image>& tiles, bool refined, double& seconds, std::uint64_t& digest) {
  std::vector<QuantizedTile> results(tiles.size());
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const Image& tile = tiles[t];
    ok = ok &&
         (refined ? QuantizeTile(tile.pixels.data(), tile.width, tile.height, false, results[t])
                  : QuantizeTileUnrefined(tile.pixels.data(), tile.width, tile.height, results[t]));
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  digest = 0xCBF29CE484222325ULL;
  for (const QuantizedTile& q : results) {
    for (const std::uint16_t c : q.palette) {
      Digest(digest, static_cast<std::uint8_t>(c & 0xFFU));
      Digest(digest, static_cast<std::uint8_t>(c >> 8U));
    }
    for (const std::uint8_t index : q.indices) {
      Digest(digest, index);
    }
  }
  return ok;
}

struct Timings {
  double refined = 0.0;
  double plain = 0.0;
  std::uint64_t digest = 0;
  bool ok = true;
  bool same = true;  // every round gave the same digest
};

Timings Measure(const std::vector<Image>& tiles, int rounds) {
  Timings best;
  for (int round = 0; round < rounds; ++round) {
    double refined = 0.0;
    double plain = 0.0;
    std::uint64_t digest = 0;
    std::uint64_t plainDigest = 0;
    const bool plainFirst = round % 2 == 1;
    if (plainFirst) {
      best.ok = Pass(tiles, false, plain, plainDigest) && best.ok;
    }
    best.ok = Pass(tiles, true, refined, digest) && best.ok;
    if (!plainFirst) {
      best.ok = Pass(tiles, false, plain, plainDigest) && best.ok;
    }
    if (round == 0) {
      best.refined = refined;
      best.plain = plain;
      best.digest = digest;
      continue;
    }
    best.refined = std::min(best.refined, refined);
    best.plain = std::min(best.plain, plain);
    best.same = best.same && digest == best.digest;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ReadSettings(argc, argv, settings)) {
    std::printf("usage: timtex-quantize-speed [--rounds N] [--bound R] [FILE...]\n");
    return 2;
  }
  std::vector<Image> tiles;
  if (settings.files.empty()) {
    AddTiles(MakePhotographLike(kMadeSide, kMadeSide, kMadeSeed), tiles);
    std::printf("photograph-like image made here, %zu x %zu\n", kMadeSide, kMadeSide);
  }
  for (const std::string& file : settings.files) {
    Image image;
    if (!GetPixels(file, image)) {
      std::printf("cannot decode %s\n", file.c_str());
      return 2;
    }
    AddTiles(image, tiles);
    std::printf("%s, %zu x %zu\n", file.c_str(), image.width, image.height);
  }
  if (tiles.empty()) {
    std::printf("no tile above 16 colours\n");
    return 2;
  }
  const Timings t = Measure(tiles, settings.rounds);
  const double ratio = t.refined / t.plain;
  std::size_t colours = 0;
  for (const Image& tile : tiles) {
    colours += DistinctColours(tile);
  }
  std::printf("tiles of more than 16 colours   %zu, %.0f colours each on average\n", tiles.size(),
              static_cast<double>(colours) / static_cast<double>(tiles.size()));
  std::printf("QuantizeTile                    %.3f s (%.3f ms a tile)\n", t.refined,
              1e3 * t.refined / static_cast<double>(tiles.size()));
  std::printf("QuantizeTileUnrefined           %.3f s (%.3f ms a tile)\n", t.plain,
              1e3 * t.plain / static_cast<double>(tiles.size()));
  std::printf("ratio, the fastest of %d rounds  %.2f\n", settings.rounds, ratio);
  std::printf("digest of QuantizeTile's tiles  %016llx%s\n",
              static_cast<unsigned long long>(t.digest),
              t.same ? "" : ", NOT the same every round");
  if (!t.ok) {
    std::printf("a quantizer failed\n");
  }
  const bool bounded = settings.bound <= 0.0 || ratio <= settings.bound;
  if (settings.bound > 0.0) {
    std::printf("bound: ratio <= %.2f                %s\n", settings.bound,
                bounded ? "ok" : "FAILED");
  }
  return t.ok && t.same && bounded ? 0 : 1;
}
