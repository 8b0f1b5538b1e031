// Images for the quantizer's measurements: files decoded as timtex-tile decodes them, images
// made here from a generator of our own, and their 32 x 32 tiles.
#ifndef TIMTEX_BENCH_QUALITY_BENCH_IMAGES_H
#define TIMTEX_BENCH_QUALITY_BENCH_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Image {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> pixels;  // ARGB4444, row-major
};

// The image of a TIM or PNG file as ARGB4444 pixels, decoded exactly as timtex-tile decodes
// it. False for a file it refuses, and for an image whose tiles all share its CLUT: timtex-tile
// quantizes none of those.
bool GetPixels(const std::string& path, Image& image);

// Tile (r, c) of `image`, clipped to it: x in [32c, 32c + 32) and y in [32r, 32r + 32).
void CutTile(const Image& image, std::size_t r, std::size_t c, Image& tile);

// A small generator of our own (xorshift64*), so that the images are the same everywhere.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
};

std::uint32_t Next(Random& random);

// A value in [0, 1).
double Unit(Random& random);

// An opaque width x height image that quantizes like a photograph: brightness and colour from
// several octaves of smooth noise (broad areas, soft edges, fine texture) with a little grain,
// the channels correlated as a photograph's are. Same arguments, same image.
Image MakePhotographLike(std::size_t width, std::size_t height, std::uint64_t seed);

#endif  // TIMTEX_BENCH_QUALITY_BENCH_IMAGES_H
