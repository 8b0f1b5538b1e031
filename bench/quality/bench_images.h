// Images for the quantizer's and the palette budget's measurements: files decoded as timtex-tile
// decodes them, images made here from a generator of our own, and their 32 x 32 tiles; and
// ImageMagick's 16 colours for a block of pixels, measured as the tiles are.
#ifndef TIMTEX_BENCH_QUALITY_BENCH_IMAGES_H
#define TIMTEX_BENCH_QUALITY_BENCH_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

// An infinite PSNR (no error at all) is counted as this many dB.
constexpr double kPsnrCap = 99.0;

struct Image {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint16_t> pixels;  // ARGB4444, row-major
};

// The image of a TIM or PNG file as ARGB4444 pixels, decoded exactly as timtex-tile decodes
// it. False for a file it refuses, and for an image whose tiles all share its CLUT: timtex-tile
// quantizes none of those.
bool GetPixels(const std::string& path, Image& image);

// The TIM or PNG file at `path` decoded exactly as timtex-tile decodes it; false for a file it
// refuses or that cannot be read.
bool DecodeFile(const std::string& path, DecodedImage& decoded);

// PSNR in dB of `values` 8-bit channel values whose squared differences sum to `squares`:
// 10 log10(255^2 / MSE), kPsnrCap when there is no error (or when it comes out above it).
double CappedPsnr(std::uint64_t squares, std::size_t values);

// Runs `args` (args[0] found on PATH) with standard input /dev/null and standard error
// discarded; its standard output goes to `out`. True when it exited with status 0.
bool Run(const std::vector<std::string>& args, std::string& out);

bool WriteWhole(const std::string& path, const std::string& data);
bool ReadWhole(const std::string& path, std::string& data);

// A new, empty folder /tmp/NAME-XXXXXX for ImageMagickPsnr's files, into `workDir`; false when
// none can be made.
bool MakeWorkFolder(const std::string& name, std::string& workDir);

// Removes the folder of MakeWorkFolder and ImageMagickPsnr's files in it.
void RemoveWorkFolder(const std::string& workDir);

// ImageMagick's 16 colours for `pixels`, a width x height block of ARGB4444 colours: the
// pixels widened x 17 as RGBA, convert -size WxH -depth 8 rgba:IN +dither -colors 16 -depth 8
// rgba:OUT (IN and OUT in `workDir`), each output channel cut to its top 4 bits, and their PSNR
// against the pixels (CappedPsnr over the four channels). False when convert fails.
bool ImageMagickPsnr(const std::vector<std::uint16_t>& pixels, std::size_t width,
                     std::size_t height, const std::string& workDir, double& psnr);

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
