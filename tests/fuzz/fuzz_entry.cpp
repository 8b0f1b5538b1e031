#include "fuzz_entry.h"

#include <cstdio>
#include <cstdlib>

#include "texture/tim_texture.h"
#include "tim/tim.h"

namespace {

// What the reader promises about every record it returns.
void CheckRecord(const TimImage& image) {
  if (HasClutSection(image)) {
    if (image.clut.empty() || image.clut.size() > kTimMaxClutBytes ||
        static_cast<std::size_t>(image.clutSize) != image.clut.size()) {
      std::abort();
    }
  } else if (!image.clut.empty() || image.clutSize != 0) {
    std::abort();
  }
  if (image.pixels.empty()) {
    std::abort();
  }
}

// What the writer promises about every texture it builds.
void CheckTexture(const TimImage& image, const TextureFile& file) {
  static_assert(sizeof(TextureFile) == 544, "the texture file is 544 bytes");
  const int mode = PixelMode(image);
  if (mode != kPixelMode4Bit && mode != kPixelMode8Bit) {
    std::abort();  // only palettised images convert
  }
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    if ((file[2 * k + 1] & 0xF0U) != 0xF0U) {  // alpha is always 0xF
      std::abort();
    }
  }
  const std::size_t count = TexelByteCount(image);
  if (count > kTexelBytes || image.pixels.size() < 2 * ImageUnits(image)) {
    std::abort();
  }
  for (std::size_t t = 0; t < count; ++t) {
    // A 4-bit byte is the source byte with its nibbles swapped; an 8-bit one
    // is the low nibbles of two source bytes.
    const unsigned expected =
        mode == kPixelMode4Bit
            ? ((image.pixels[t] & 0x0FU) << 4U) | (image.pixels[t] >> 4U)
            : ((image.pixels[2 * t] & 0x0FU) << 4U) | (image.pixels[2 * t + 1] & 0x0FU);
    if (file[kPaletteBytes + t] != expected) {
      std::abort();
    }
  }
  for (std::size_t t = count; t < kTexelBytes; ++t) {
    if (file[kPaletteBytes + t] != 0) {
      std::abort();
    }
  }
}

}  // namespace

void SilenceReport() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::abort();
  }
}

void RunFuzzInput(const std::uint8_t* data, std::size_t size) {
  TimImage image;
  const TimError error = DecodeTim(data, size, image);
  if (Failed(error)) {
    if (*TimErrorMessage(error.code) == '\0') {
      std::abort();  // every refusal has its message
    }
    return;
  }
  CheckRecord(image);
  PrintTimInfo(image);
  TextureFile file{};
  if (BuildTexture(image, file) == ConvertError::kNone) {
    CheckTexture(image, file);
  }
}
