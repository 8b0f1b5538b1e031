// Quality of the palette budget (timtex-tile --palettes N) on whole images, against the tiles
// as they are made without a budget and against ImageMagick's 16 colours for the whole image.
//
//   timtex-budget-quality FILE...
//
// Built from the project's CMake with -DTIMTEX_BENCH=ON (target timtex-budget-quality);
// bench/quality/run configures, builds and runs it. ImageMagick's convert must be on PATH.
// Each TIM or PNG file is decoded by timtex-tile's own decoder and laid out in tiles as
// timtex-tile lays it out (LayOutTiles). Not measured, and listed as such: a file the decoder
// refuses, an image drawn through its own CLUT or indexed palette (all its tiles share it, so
// any budget keeps it as it is), an image of a single tile (a budget of 1 already covers it), and
// an image ImageMagick refuses.
//
// Every other image is made these ways, each measured over all the pixels inside the image
// (each tile's texels decoded through its palette against the source ARGB4444 pixels, every
// 4-bit channel widened x 17, MSE over 4 x pixels, 10 log10(255^2 / MSE), an infinite PSNR
// counted as 99 dB):
//   N = 1, 2, 4, 8, 16, 32  PlanPalettes over the image's tiles with a budget of N, then
//                           MakePlannedTile on each tile (no dither), as timtex-tile
//                           --palettes N makes them
//   per tile                MakeTile on each tile: timtex-tile without a budget
//   IM                      convert -size WxH -depth 8 rgba:IN +dither -colors 16 -depth 8
//                           rgba:OUT on the image widened x 17, each output channel cut to its
//                           top 4 bits: one palette of 16 for the whole image, as N = 1
// Checks, each a failure when broken: with N at least the number of tiles, the textures are the
// per-tile ones byte for byte; planning and making a second time gives the same bytes; every
// pixel that is 0x0000 (transparent) in the source shows 0x0000; the textures use at most N
// distinct palettes, as many as ListPalettes names; and when the tiles' colours pack into at
// most N palettes (PalettePlan::exactPalettes), every pixel shows its own colour.
//
// The bars, on real files: N = 1 never below ImageMagick on any image and at least 1 dB above
// it on average; the mean PSNR never drops as N grows along 1, 2, 4, 8, 16, 32. Exits 0 when
// every check passes and the bars are met, 1 when not, 2 when nothing could be measured.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "preview/preview.h"
#include "tile/tile.h"
#include "tile/tile_palettes.h"

namespace {

constexpr std::array<std::size_t, 6> kBudgets = {1, 2, 4, 8, 16, 32};
constexpr std::size_t kBudgetCount = kBudgets.size();
constexpr double kMeanAheadRequired = 1.0;
// How many of the images furthest behind ImageMagick at N = 1 are listed.
constexpr std::size_t kOutliersShown = 10;

// One image and what each way of making it gave.
struct Measured {
  std::string name;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t tiles = 0;
  std::array<double, kBudgetCount> psnr{};
  std::array<std::size_t, kBudgetCount> used{};           // distinct palettes of the textures
  std::array<std::size_t, kBudgetCount> exactPalettes{};  // PalettePlan::exactPalettes
  std::array<double, kBudgetCount> seconds{};             // planning and making the tiles
  double perTile = 0.0;
  double imageMagick = 0.0;
  std::vector<std::string> faults;
};

// Why an image was not measured.
enum class Outcome { kMeasured, kRefused, kOwnPalette, kSingleTile, kImageMagickRefused };

// The tiles of `image` as timtex-tile makes them without a budget.
bool MakeToday(const DecodedImage& image, std::vector<Tile>& tiles) {
  tiles = LayOutTiles(image);
  for (Tile& tile : tiles) {
    if (Failed(MakeTile(image, TileOptions{}, tile))) {
      return false;
    }
  }
  return true;
}

// The tiles of `image` as timtex-tile --palettes `budget` makes them, and their list of
// palettes.
bool MakeWithBudget(const DecodedImage& image, std::size_t budget, PalettePlan& plan,
                    std::vector<Tile>& tiles) {
  tiles = LayOutTiles(image);
  const std::vector<ImageTiles> scope = {ImageTiles{&image, &tiles}};
  if (Failed(PlanPalettes(scope, budget, 1, plan))) {
    return false;
  }
  for (Tile& tile : tiles) {
    if (Failed(MakePlannedTile(image, TileOptions{}, plan, 0, tile))) {
      return false;
    }
  }
  return !Failed(ListPalettes(scope, plan));
}

// The squared differences of every channel of every pixel inside the image, each 4-bit
// channel widened x 17, between the source and what the tiles show.
std::uint64_t SquaredError(const DecodedImage& image, const std::vector<Tile>& tiles) {
  std::uint64_t squares = 0;
  for (const Tile& tile : tiles) {
    for (std::size_t y = 0; y < tile.height; ++y) {
      for (std::size_t x = 0; x < tile.width; ++x) {
        const unsigned source = image.colours[(tile.y + y) * image.width + tile.x + x];
        const unsigned shown = TexelColour(tile.texture, y * kTextureSide + x);
        for (unsigned shift = 0; shift < 16; shift += 4) {
          const int d = (static_cast<int>((source >> shift) & 0xFU) -
                         static_cast<int>((shown >> shift) & 0xFU)) *
                        17;
          squares += static_cast<std::uint64_t>(d * d);
        }
      }
    }
  }
  return squares;
}

double ImagePsnr(const DecodedImage& image, const std::vector<Tile>& tiles) {
  return CappedPsnr(SquaredError(image, tiles), 4 * image.width * image.height);
}

// Whether every transparent source pixel (0x0000) shows 0x0000.
bool TransparencyKept(const DecodedImage& image, const std::vector<Tile>& tiles) {
  for (const Tile& tile : tiles) {
    for (std::size_t y = 0; y < tile.height; ++y) {
      for (std::size_t x = 0; x < tile.width; ++x) {
        if (image.colours[(tile.y + y) * image.width + tile.x + x] == 0x0000 &&
            TexelColour(tile.texture, y * kTextureSide + x) != 0x0000) {
          return false;
        }
      }
    }
  }
  return true;
}

// The number of distinct palettes, byte for byte, among the tiles' textures.
std::size_t DistinctPalettes(const std::vector<Tile>& tiles) {
  std::set<std::array<std::uint8_t, kPaletteBytes>> palettes;
  for (const Tile& tile : tiles) {
    std::array<std::uint8_t, kPaletteBytes> palette{};
    std::copy(tile.texture.begin(), tile.texture.begin() + kPaletteBytes, palette.begin());
    palettes.insert(palette);
  }
  return palettes.size();
}

bool SameTextures(const std::vector<Tile>& a, const std::vector<Tile>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].texture != b[k].texture) {
      return false;
    }
  }
  return true;
}

void Fault(Measured& m, std::size_t budget, const char* what) {
  m.faults.push_back("N = " + std::to_string(budget) + ": " + what);
}

// Budget `b` of kBudgets for the image: its PSNR, palettes and checks, into `m`.
void MeasureBudget(const DecodedImage& image, const std::vector<Tile>& today, std::size_t b,
                   Measured& m) {
  const std::size_t budget = kBudgets[b];
  PalettePlan plan;
  std::vector<Tile> tiles;
  const auto start = std::chrono::steady_clock::now();
  const bool made = MakeWithBudget(image, budget, plan, tiles);
  m.seconds[b] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!made) {
    Fault(m, budget, "planning or making the tiles failed");
    return;
  }
  PalettePlan againPlan;
  std::vector<Tile> again;
  if (!MakeWithBudget(image, budget, againPlan, again) || !SameTextures(tiles, again)) {
    Fault(m, budget, "a second planning and making gave other bytes");
  }
  if (budget >= tiles.size() && !SameTextures(tiles, today)) {
    Fault(m, budget, "no more tiles than N, yet the textures are not the per-tile ones");
  }
  if (!TransparencyKept(image, tiles)) {
    Fault(m, budget, "a transparent pixel shows another colour");
  }
  m.used[b] = DistinctPalettes(tiles);
  if (m.used[b] > budget) {
    Fault(m, budget, "the textures use more than N palettes");
  }
  if (plan.palettes.size() != m.used[b]) {
    Fault(m, budget, "ListPalettes names another number of palettes than the textures use");
  }
  m.exactPalettes[b] = plan.exactPalettes;
  const std::uint64_t squares = SquaredError(image, tiles);
  if (plan.exactPalettes != 0 && plan.exactPalettes <= budget && squares != 0) {
    Fault(m, budget, "the colours pack into N palettes, yet a pixel shows another colour");
  }
  m.psnr[b] = CappedPsnr(squares, 4 * image.width * image.height);
}

Outcome MeasureImage(const std::string& path, const std::string& workDir, Measured& m) {
  DecodedImage image;
  if (!DecodeFile(path, image)) {
    return Outcome::kRefused;
  }
  if (image.shared) {
    return Outcome::kOwnPalette;
  }
  if (TileRows(image) * TileColumns(image) < 2) {
    return Outcome::kSingleTile;
  }
  m.name = path;
  m.width = image.width;
  m.height = image.height;
  if (!ImageMagickPsnr(image.colours, image.width, image.height, workDir, m.imageMagick)) {
    return Outcome::kImageMagickRefused;
  }
  std::vector<Tile> today;
  if (!MakeToday(image, today)) {
    m.faults.emplace_back("per tile: making a tile failed");
    return Outcome::kMeasured;
  }
  m.tiles = today.size();
  m.perTile = ImagePsnr(image, today);
  if (!TransparencyKept(image, today)) {
    m.faults.emplace_back("per tile: a transparent pixel shows another colour");
  }
  for (std::size_t b = 0; b < kBudgetCount; ++b) {
    MeasureBudget(image, today, b, m);
  }
  return Outcome::kMeasured;
}

void PrintHeader() {
  std::printf("%-9s %5s", "size", "tiles");
  for (const std::size_t budget : kBudgets) {
    std::printf("  %9s", ("N=" + std::to_string(budget) + "/used").c_str());
  }
  std::printf("  %6s %6s %5s  %s\n", "tile", "IM", "exact", "image");
}

void PrintLine(const Measured& m) {
  const std::string size = std::to_string(m.width) + "x" + std::to_string(m.height);
  std::printf("%-9s %5zu", size.c_str(), m.tiles);
  for (std::size_t b = 0; b < kBudgetCount; ++b) {
    std::printf("  %6.2f/%-2zu", m.psnr[b], m.used[b]);
  }
  std::printf("  %6.2f %6.2f %5zu  %s\n", m.perTile, m.imageMagick, m.exactPalettes[0],
              m.name.c_str());
  for (const std::string& fault : m.faults) {
    std::printf("  FAULT %s: %s\n", m.name.c_str(), fault.c_str());
  }
}

struct Column {
  double sum = 0.0;
  double worst = 1e9;
  std::string worstAt;
};

void Add(Column& column, double value, const std::string& at) {
  column.sum += value;
  if (value < column.worst) {
    column.worst = value;
    column.worstAt = at;
  }
}

// The images least ahead of ImageMagick at N = 1, and every image whose PSNR drops from one N
// to the next.
void PrintOutliers(const std::vector<Measured>& images) {
  // The images that every way shows exactly tie at the cap; the rest are the outliers.
  std::vector<std::pair<double, std::size_t>> behind;
  std::size_t bothExact = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].psnr[0] >= kPsnrCap && images[i].imageMagick >= kPsnrCap) {
      ++bothExact;
    } else {
      behind.emplace_back(images[i].psnr[0] - images[i].imageMagick, i);
    }
  }
  std::sort(behind.begin(), behind.end());
  std::printf(
      "\nImages least ahead of ImageMagick at N = 1, of the %zu that N = 1 or ImageMagick\n"
      "does not show exactly (%zu more tie at %.0f dB); N=1 - IM, N=1, IM, tiles:\n",
      behind.size(), bothExact, kPsnrCap);
  for (std::size_t k = 0; k < std::min(kOutliersShown, behind.size()); ++k) {
    const Measured& m = images[behind[k].second];
    std::printf("  %+6.2f %6.2f %6.2f %5zu  %s\n", behind[k].first, m.psnr[0], m.imageMagick,
                m.tiles, m.name.c_str());
  }
  std::size_t drops = 0;
  for (const Measured& m : images) {
    for (std::size_t b = 1; b < kBudgetCount; ++b) {
      if (m.psnr[b] < m.psnr[b - 1]) {
        std::printf("  (for information) %s: N = %zu %.2f dB, below N = %zu %.2f dB%s\n",
                    m.name.c_str(), kBudgets[b], m.psnr[b], kBudgets[b - 1], m.psnr[b - 1],
                    kBudgets[b] >= m.tiles ? " (N >= its tiles: the per-tile result)" : "");
        ++drops;
      }
    }
  }
  std::printf("Drops of an image's PSNR from one N to the next: %zu\n", drops);
}

// The table over the measured images, the outliers, and the verdict; true when the bars are
// met.
bool PrintTable(const std::vector<Measured>& images) {
  const auto n = static_cast<double>(images.size());
  double sumPerTile = 0.0;
  double sumImageMagick = 0.0;
  for (const Measured& m : images) {
    sumPerTile += m.perTile;
    sumImageMagick += m.imageMagick;
  }
  std::printf("\nPalette budget over %zu images (PSNR in dB, an infinite one counted as %.0f)\n",
              images.size(), kPsnrCap);
  std::printf(
      "  per tile (no budget) mean %.2f, ImageMagick (16 colours a whole image) mean %.2f\n",
      sumPerTile / n, sumImageMagick / n);
  std::printf("  %4s %7s %7s %8s %8s %8s %6s %8s %9s\n", "N", "mean", "worst", "-tile", "-IM",
              "worst-IM", "used", "exact<=N", "seconds");
  std::array<double, kBudgetCount> means{};
  std::array<Column, kBudgetCount> aheadOfImageMagick{};
  for (std::size_t b = 0; b < kBudgetCount; ++b) {
    Column psnr;
    double behindPerTile = 0.0;
    double used = 0.0;
    double seconds = 0.0;
    std::size_t exactWithin = 0;
    for (const Measured& m : images) {
      Add(psnr, m.psnr[b], m.name);
      Add(aheadOfImageMagick[b], m.psnr[b] - m.imageMagick, m.name);
      behindPerTile += m.psnr[b] - m.perTile;
      used += static_cast<double>(m.used[b]);
      seconds += m.seconds[b];
      exactWithin += m.exactPalettes[b] != 0 && m.exactPalettes[b] <= kBudgets[b] ? 1U : 0U;
    }
    means[b] = psnr.sum / n;
    std::printf("  %4zu %7.2f %7.2f %+8.2f %+8.2f %+8.2f %6.2f %8zu %9.2f\n", kBudgets[b], means[b],
                psnr.worst, behindPerTile / n, aheadOfImageMagick[b].sum / n,
                aheadOfImageMagick[b].worst, used / n, exactWithin, seconds);
  }
  std::printf(
      "  (-tile, -IM: mean of N minus per tile, of N minus ImageMagick; used: mean distinct\n"
      "  palettes; exact<=N: images whose colours pack into N palettes; seconds: planning\n"
      "  and making the tiles of all images, one thread)\n");

  PrintOutliers(images);

  const Column& first = aheadOfImageMagick[0];
  const bool neverBelow = first.worst >= 0.0;
  const bool aheadOnAverage = first.sum / n >= kMeanAheadRequired;
  bool rising = true;
  for (std::size_t b = 1; b < kBudgetCount; ++b) {
    rising = rising && means[b] >= means[b - 1];
  }
  std::printf("\nBars:\n");
  std::printf("  N = 1 never below ImageMagick (worst %+.2f dB at %s)  %s\n", first.worst,
              first.worstAt.c_str(), neverBelow ? "met" : "NOT met");
  std::printf("  N = 1 at least %+.1f dB above ImageMagick on average (%+.2f dB)  %s\n",
              kMeanAheadRequired, first.sum / n, aheadOnAverage ? "met" : "NOT met");
  std::printf("  the mean never drops as N grows  %s\n", rising ? "met" : "NOT met");
  return neverBelow && aheadOnAverage && rising;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: timtex-budget-quality FILE...\n");
    return 2;
  }
  std::string workDir;
  if (!MakeWorkFolder("timtex-budget-quality", workDir)) {
    std::printf("cannot make a temporary folder\n");
    return 2;
  }
  std::vector<Measured> images;
  std::array<std::vector<std::string>, 5> skipped;
  std::size_t faults = 0;
  PrintHeader();
  for (int i = 1; i < argc; ++i) {
    Measured m;
    const Outcome outcome = MeasureImage(argv[i], workDir, m);
    if (outcome != Outcome::kMeasured) {
      skipped[static_cast<std::size_t>(outcome)].emplace_back(argv[i]);
      continue;
    }
    PrintLine(m);
    faults += m.faults.size();
    images.push_back(m);
  }
  RemoveWorkFolder(workDir);

  const std::array<const char*, 5> reasons = {"", "refused by the decoder",
                                              "drawn through its own palette", "a single tile",
                                              "refused by ImageMagick"};
  for (std::size_t r = 1; r < reasons.size(); ++r) {
    std::printf("not measured, %s: %zu\n", reasons[r], skipped[r].size());
    for (const std::string& name : skipped[r]) {
      std::printf("  %s\n", name.c_str());
    }
  }
  if (images.empty()) {
    std::printf("no image measured\n");
    return 2;
  }
  const bool met = PrintTable(images);
  std::printf("  checks: %zu faults\n", faults);
  std::printf("verdict: %s\n", met && faults == 0 ? "bars met, checks passed" : "FAILED");
  return met && faults == 0 ? 0 : 1;
}
