// Writes docs/tile-level.png: a 256 x 128 RGBA picture of a small level, 8
// tiles by 4, the source of the README's tile-set example. It is made of six
// tiles and their mirror images: sky, a cloud whose right half is its left
// half flipped, a crate whose four quarters are one corner flipped each way,
// a hill whose slopes are one slope and its flip, grass and earth. Every
// channel is a multiple of 17, so that the picture is exactly its ARGB4444
// colours.
//
//   make_tile_level path/to/picture.png
//
// The committed picture is this program's output; a test rebuilds it and
// compares the two.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "picture_file.h"
#include "preview/preview.h"

namespace {

constexpr std::size_t kSide = 32;
constexpr std::size_t kColumns = 8;
constexpr std::size_t kRows = 4;

enum TileKind { kSky, kCloud, kCrate, kSlope, kGrass, kEarth };

// A tile of the level: its kind and how it is flipped.
struct Cell {
  TileKind kind;
  bool flipX;
  bool flipY;
};

constexpr Rgba kSkyBlue{0x77, 0xBB, 0xEE, 0xFF};
constexpr Rgba kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Rgba kCloudShade{0xCC, 0xDD, 0xEE, 0xFF};
constexpr Rgba kFrame{0x55, 0x33, 0x11, 0xFF};
constexpr Rgba kWood{0xAA, 0x66, 0x33, 0xFF};
constexpr Rgba kPlank{0xCC, 0x88, 0x44, 0xFF};
constexpr Rgba kNail{0x99, 0x99, 0x99, 0xFF};
constexpr Rgba kGrassGreen{0x44, 0xAA, 0x22, 0xFF};
constexpr Rgba kGrassEdge{0x22, 0x77, 0x11, 0xFF};
constexpr Rgba kDirt{0x99, 0x66, 0x33, 0xFF};
constexpr Rgba kStone{0x77, 0x77, 0x66, 0xFF};

bool InCircle(long x, long y, long cx, long cy, long r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Earth: dirt with a few stones, two pixels square.
Rgba Earth(std::size_t x, std::size_t y) {
  const std::size_t sx = x / 2;
  const std::size_t sy = y / 2;
  return (sx * 5 + sy * 11) % 17 == 3 ? kStone : kDirt;
}

// The left half of a cloud whose middle is the tile's right edge.
Rgba Cloud(std::size_t x, std::size_t y) {
  const auto px = static_cast<long>(x);
  const auto py = static_cast<long>(y);
  const bool inside = py <= 26 && (InCircle(px, py, 32, 15, 11) || InCircle(px, py, 19, 19, 8) ||
                                   InCircle(px, py, 9, 22, 5));
  if (!inside) {
    return kSkyBlue;
  }
  return py >= 23 ? kCloudShade : kWhite;
}

// The top left quarter of a crate: a frame along the top and left, a plank
// on the diagonal, a nail.
Rgba Crate(std::size_t x, std::size_t y) {
  if (x < 4 || y < 4) {
    return kFrame;
  }
  if (x >= 6 && x <= 8 && y >= 6 && y <= 8) {
    return kNail;
  }
  const std::size_t d = x > y ? x - y : y - x;
  return d <= 2 ? kPlank : kWood;
}

// A slope rising from the bottom left corner to a grass line four pixels
// below the top right.
Rgba Slope(std::size_t x, std::size_t y) {
  const std::size_t surface = 31 - x * 27 / 31;  // the first row of ground
  if (y < surface) {
    return kSkyBlue;
  }
  if (y == surface) {
    return kGrassEdge;
  }
  if (y < surface + 5) {
    return kGrassGreen;
  }
  return Earth(x, y);
}

// Ground: sky with blades of grass, a band of grass four pixels down, earth.
Rgba Grass(std::size_t x, std::size_t y) {
  if (y < 4) {
    const std::size_t blade = (x * 7) % 5;  // how high the grass reaches at x
    return 4 - y <= blade / 2 ? kGrassEdge : kSkyBlue;
  }
  return y < 9 ? kGrassGreen : Earth(x, y);
}

Rgba TilePixel(TileKind kind, std::size_t x, std::size_t y) {
  switch (kind) {
    case kCloud:
      return Cloud(x, y);
    case kCrate:
      return Crate(x, y);
    case kSlope:
      return Slope(x, y);
    case kGrass:
      return Grass(x, y);
    case kEarth:
      return Earth(x, y);
    default:
      return kSkyBlue;
  }
}

// The level, row after row: a cloud in the sky, a crate of four quarters, a
// hill, the ground.
Cell CellAt(std::size_t row, std::size_t column) {
  constexpr Cell kSkyCell{kSky, false, false};
  static const Cell kLevel[kRows][kColumns] = {
      {kSkyCell,
       kSkyCell,
       {kCloud, false, false},
       {kCloud, true, false},
       kSkyCell,
       kSkyCell,
       kSkyCell,
       kSkyCell},
      {kSkyCell,
       {kCrate, false, false},
       {kCrate, true, false},
       kSkyCell,
       kSkyCell,
       kSkyCell,
       kSkyCell,
       kSkyCell},
      {kSkyCell,
       {kCrate, false, true},
       {kCrate, true, true},
       kSkyCell,
       {kSlope, false, false},
       {kGrass, false, false},
       {kSlope, true, false},
       kSkyCell},
      {{kGrass, false, false},
       {kGrass, false, false},
       {kGrass, false, false},
       {kGrass, false, false},
       {kEarth, false, false},
       {kEarth, false, false},
       {kEarth, false, false},
       {kGrass, false, false}},
  };
  return kLevel[row][column];
}

// The colour of pixel (x, y) of the level.
Rgba PixelAt(std::size_t x, std::size_t y) {
  const Cell cell = CellAt(y / kSide, x / kSide);
  const std::size_t tx = cell.flipX ? kSide - 1 - x % kSide : x % kSide;
  const std::size_t ty = cell.flipY ? kSide - 1 - y % kSide : y % kSide;
  return TilePixel(cell.kind, tx, ty);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_tile_level output.png\n");
    return 1;
  }
  const std::size_t width = kColumns * kSide;
  const std::size_t height = kRows * kSide;
  std::vector<std::uint8_t> rgba(width * height * kRgbaBytes);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const Rgba colour = PixelAt(x, y);
      std::copy(colour.begin(), colour.end(), &rgba[(y * width + x) * kRgbaBytes]);
    }
  }
  return WritePicture("make_tile_level", argv[1], rgba, width, height);
}
