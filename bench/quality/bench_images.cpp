/*
 * Supplies the image side of the quality measurements: it decodes files to ARGB4444 pixels,
 * generates repeatable noise images, cuts tiles, and scores ImageMagick's reduction to 16 colours.
 * That score goes through files: the pixels are written raw to a work folder, convert runs as a
 * child process, and its output is read back and compared. The folder must therefore exist before
 * the first ImageMagick measurement and be removed after the last. The functions share no mutable
 * globals; generator state travels in the caller's Random.
 */
#include "bench_images.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// No image in use is near this; it bounds what a decode may allocate.
constexpr std::size_t kMaxImageSide = 8192;
// CutTile steps by this side while quality.cpp counts rows and columns with kTileMaxSide, so the
// two must agree or tiles would overlap or leave gaps.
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
  // Dropping 11 bits leaves 53, which a double holds exactly; dividing by 2^53 then keeps the
  // result below 1.
  return static_cast<double>(h >> 11U) / 9007199254740992.0;
}

// Smooth value noise in [0, 1) of one layer with lattice points `period` pixels apart.
double ValueNoise(std::uint64_t layer, std::size_t period, std::size_t x, std::size_t y) {
  const std::size_t ix = x / period;
  const std::size_t iy = y / period;
  const double fx = static_cast<double>(x % period) / static_cast<double>(period);
  const double fy = static_cast<double>(y % period) / static_cast<double>(period);
  // Smoothstep weights have zero slope at both ends, so neighbouring cells join without a crease.
  // With period 256 and x = 64, fx is 0.25 and sx is 0.15625.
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
  // A coarsest period of 256 gives eight octaves, 256 down to 2. Below 2 the loop would not run
  // and the division by `total` would be 0 / 0.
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

bool DecodeFile(const std::string& path, DecodedImage& decoded) {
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
  // An image with a side above kMaxImageSide gives false after `decoded` has been filled, so its
  // contents count only when the result is true.
  return !Failed(DecodeImage(bytes.data(), bytes.size(), path.c_str(), DecodeOptions{}, decoded)) &&
         decoded.width <= kMaxImageSide && decoded.height <= kMaxImageSide;
}

bool GetPixels(const std::string& path, Image& image) {
  DecodedImage decoded;
  if (!DecodeFile(path, decoded) || decoded.shared) {
    return false;
  }
  image.width = decoded.width;
  image.height = decoded.height;
  image.pixels = decoded.colours;
  return true;
}

double CappedPsnr(std::uint64_t squares, std::size_t values) {
  // Also keeps a zero MSE out of the division below. One channel off by one 4-bit step in a 32 x
  // 32 tile gives 289 / 4096, about 59.6 dB.
  if (squares == 0) {
    return kPsnrCap;
  }
  const double mse = static_cast<double>(squares) / static_cast<double>(values);
  return std::min(kPsnrCap, 10.0 * std::log10(255.0 * 255.0 / mse));
}

// The tile's origin must lie inside the image, as the unsigned subtractions would wrap otherwise.
// In an image 40 pixels wide, column 1 starts at 32 and is 8 wide.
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

// The state must not be zero, since the shifts and XORs would keep it there. The multiplication
// shapes only the output and is not fed back.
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
      // Separate statements fix the order of the grain draws as red, green, blue; inside one
      // expression the order could vary between compilers and change the image.
      const double r = light + 1.2 * warm + 0.10 * (Unit(grain) - 0.5);
      const double g = light + 1.2 * green + 0.10 * (Unit(grain) - 0.5);
      const double b = light - 0.9 * (warm + green) + 0.10 * (Unit(grain) - 0.5);
      image.pixels[y * width + x] =
          static_cast<std::uint16_t>(0xF000U | (Nibble(r) << 8U) | (Nibble(g) << 4U) | Nibble(b));
    }
  }
  return image;
}

bool Run(const std::vector<std::string>& args, std::string& out) {
  out.clear();
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    // _exit skips the flushing of stdio buffers copied from the parent, which could otherwise
    // print pending output twice.
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 2) < 0 || dup2(fds[1], 1) < 0) {
      _exit(127);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execvp needs the null terminator. `args` must hold at least the program's name.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this write end open, the read loop would never see end of file.
  close(fds[1]);
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining the pipe: a child blocked on a full pipe would never exit.
  if (waitpid(pid, &status, 0) != pid) {
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteWhole(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool wrote = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing buffered data.
  return std::fclose(f) == 0 && wrote;
}

bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    data.append(buffer, got);
  }
  return std::fclose(f) == 0;
}

bool ImageMagickPsnr(const std::vector<std::uint16_t>& pixels, std::size_t width,
                     std::size_t height, const std::string& workDir, double& psnr) {
  std::string rgba(4 * pixels.size(), '\0');
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const unsigned c = pixels[p];
    // ARGB4444 becomes RGBA bytes, and x 17 repeats the nibble: 0x8F40 turns into FF 44 00 88.
    rgba[4 * p + 0] = static_cast<char>(((c >> 8) & 0xFU) * 17U);
    rgba[4 * p + 1] = static_cast<char>(((c >> 4) & 0xFU) * 17U);
    rgba[4 * p + 2] = static_cast<char>((c & 0xFU) * 17U);
    rgba[4 * p + 3] = static_cast<char>(((c >> 12) & 0xFU) * 17U);
  }
  const std::string in = workDir + "/in.rgba";
  const std::string out = workDir + "/out.rgba";
  if (!WriteWhole(in, rgba)) {
    return false;
  }
  // Raw RGBA carries no dimensions, so convert learns them here; width x height must equal
  // pixels.size().
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string ignored;
  if (!Run({"convert", "-size", size, "-depth", "8", "rgba:" + in, "+dither", "-colors", "16",
            "-depth", "8", "rgba:" + out},
           ignored)) {
    return false;
  }
  std::string result;
  // The size check keeps the indexing below within `result` when the output is short.
  if (!ReadWhole(out, result) || result.size() != rgba.size()) {
    return false;
  }
  // Every output pixel as its own palette entry, one pixel at a time.
  std::uint64_t squares = 0;
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const unsigned c = pixels[p];
    const unsigned source[4] = {(c >> 8) & 0xFU, (c >> 4) & 0xFU, c & 0xFU, (c >> 12) & 0xFU};
    for (std::size_t k = 0; k < 4; ++k) {
      // Going through unsigned char keeps bytes above 127 positive where char is signed: 0x9C
      // gives 9.
      const auto v = static_cast<unsigned>(static_cast<unsigned char>(result[4 * p + k]) >> 4);
      const int d = (static_cast<int>(source[k]) - static_cast<int>(v)) * 17;
      squares += static_cast<std::uint64_t>(d * d);
    }
  }
  psnr = CappedPsnr(squares, 4 * pixels.size());
  return true;
}

bool MakeWorkFolder(const std::string& name, std::string& workDir) {
  std::string path = "/tmp/" + name + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it works on a local copy and `workDir` changes
  // only on success.
  if (mkdtemp(path.data()) == nullptr) {
    return false;
  }
  workDir = path;
  return true;
}

// The names must match those in ImageMagickPsnr, because rmdir removes only an empty folder. Files
// that were never written are ignored.
void RemoveWorkFolder(const std::string& workDir) {
  static_cast<void>(std::remove((workDir + "/in.rgba").c_str()));
  static_cast<void>(std::remove((workDir + "/out.rgba").c_str()));
  static_cast<void>(rmdir(workDir.c_str()));
}
