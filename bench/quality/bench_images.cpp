#include "bench_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/image.h"

namespace {

// No image in use is near this; it bounds what a decode may allocate.
constexpr std::size_t kMaxImageSide = 8192;
constexpr std::size_t kSide = 32;

// splitmix64's finaliser: a well-mixed 64-bit value of `x`.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31U);
}

// The lattice value in [0, 1) of one layer of noise at lattice point (ix, iy).
double Lattice(std::uint64_t layer, std::uint64_t ix, std::uint64_t iy) {
  const std::uint64_t h = Mix(layer ^ Mix(ix ^ Mix(iy)));
  return static_cast<double>(h >> 11U) / 9007199254740992.0;
}

// Smooth value noise in [0, 1) of one layer with lattice points `period` pixels apart.
double ValueNoise(std::uint64_t layer, std::size_t period, std::size_t x, std::size_t y) {
  const std::size_t ix = x / period;
  const std::size_t iy = y / period;
  const double fx = static_cast<double>(x % period) / static_cast<double>(period);
  const double fy = static_cast<double>(y % period) / static_cast<double>(period);
  const double sx = fx * fx * (3.0 - 2.0 * fx);
  const double sy = fy * fy * (3.0 - 2.0 * fy);
  const double top = Lattice(layer, ix, iy) * (1.0 - sx) + Lattice(layer, ix + 1, iy) * sx;
  const double bottom =
      Lattice(layer, ix, iy + 1) * (1.0 - sx) + Lattice(layer, ix + 1, iy + 1) * sx;
  return top * (1.0 - sy) + bottom * sy;
}

// Octaves of value noise from `coarsest` pixels down to 2, each half the period and `keep`
// times the weight of the one before; in [0, 1).
double Octaves(std::uint64_t layer, std::size_t coarsest, double keep, std::size_t x,
               std::size_t y) {
  double sum = 0.0;
  double total = 0.0;
  double weight = 1.0;
  std::uint64_t octave = 0;
  for (std::size_t period = coarsest; period >= 2; period /= 2) {
    sum += weight * ValueNoise(Mix(layer + octave), period, x, y);
    total += weight;
    weight *= keep;
    ++octave;
  }
  return sum / total;
}

unsigned Nibble(double v) {
  return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 15.0));
}

}  // namespace

bool GetPixels(const std::string& path, Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (std::size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  static_cast<void>(std::fclose(file));
  DecodedImage decoded;
  if (Failed(DecodeImage(bytes.data(), bytes.size(), path.c_str(), DecodeOptions{}, decoded)) ||
      decoded.shared || decoded.width > kMaxImageSide || decoded.height > kMaxImageSide) {
    return false;
  }
  image.width = decoded.width;
  image.height = decoded.height;
  image.pixels = decoded.colours;
  return true;
}

void CutTile(const Image& image, std::size_t r, std::size_t c, Image& tile) {
  const std::size_t x0 = c * kSide;
  const std::size_t y0 = r * kSide;
  tile.width = std::min(kSide, image.width - x0);
  tile.height = std::min(kSide, image.height - y0);
  tile.pixels.resize(tile.width * tile.height);
  for (std::size_t y = 0; y < tile.height; ++y) {
    for (std::size_t x = 0; x < tile.width; ++x) {
      tile.pixels[y * tile.width + x] = image.pixels[(y0 + y) * image.width + x0 + x];
    }
  }
}

std::uint32_t Next(Random& random) {
  random.state ^= random.state >> 12U;
  random.state ^= random.state << 25U;
  random.state ^= random.state >> 27U;
  return static_cast<std::uint32_t>((random.state * 0x2545F4914F6CDD1DULL) >> 32U);
}

double Unit(Random& random) { return Next(random) / 4294967296.0; }

Image MakePhotographLike(std::size_t width, std::size_t height, std::uint64_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(width * height);
  Random grain;
  grain.state ^= Mix(seed);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // Brightness with detail at every scale; colour that changes more slowly.
      const double light = 1.8 * (Octaves(seed, 256, 0.8, x, y) - 0.5) + 0.5;
      const double warm = Octaves(seed + 1000, 256, 0.7, x, y) - 0.5;
      const double green = Octaves(seed + 2000, 256, 0.7, x, y) - 0.5;
      const double r = light + 1.2 * warm + 0.10 * (Unit(grain) - 0.5);
      const double g = light + 1.2 * green + 0.10 * (Unit(grain) - 0.5);
      const double b = light - 0.9 * (warm + green) + 0.10 * (Unit(grain) - 0.5);
      image.pixels[y * width + x] =
          static_cast<std::uint16_t>(0xF000U | (Nibble(r) << 8U) | (Nibble(g) << 4U) | Nibble(b));
    }
  }
  return image;
}
