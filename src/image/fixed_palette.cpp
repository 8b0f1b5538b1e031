/*
 * Reads a fixed palette of up to 16 colours from a PNG, texture or TIM, and finds the entry
 * nearest a given colour. ReadPaletteFile picks one reader, which fills a local palette that is
 * handed over only on success. NearestEntry then scans its first `count` entries.
 */
#include "image/fixed_palette.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/bytes.h"
#include "image/image.h"
#include "texture/tim_texture.h"
#include "tim/tim_core.h"

namespace {

constexpr char kTextureSuffix[] = ".tex";

int Channel(std::uint16_t colour, unsigned shift) {
  return static_cast<int>((static_cast<unsigned>(colour) >> shift) & 0x0FU);
}

// Squaring drops the sign, so the order of the arguments does not matter: 0xF000 against 0xE002
// gives 1 + 4 = 5.
int Distance(std::uint16_t a, std::uint16_t b) {
  int sum = 0;
  for (unsigned shift = 0; shift < 16; shift += 4) {
    const int d = Channel(a, shift) - Channel(b, shift);
    sum += d * d;
  }
  return sum;
}

bool NamesATexture(const std::string& name) {
  const std::size_t length = sizeof kTextureSuffix - 1;
  if (name.size() < length) {
    return false;
  }
  // Only the name's characters are lowered, so the suffix constant must stay in lower case.
  return std::equal(
      name.end() - static_cast<std::ptrdiff_t>(length), name.end(), kTextureSuffix,
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Error TexturePalette(const std::uint8_t* data, std::size_t size, FixedPalette& palette) {
  if (size != kTextureBytes) {
    char text[96];
    static_cast<void>(std::snprintf(
        text, sizeof text, "a .tex file must be %zu bytes; this one is %zu", kTextureBytes, size));
    return InputError(text);
  }
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    palette.colours[k] = ReadLe16(data + 2 * k);
  }
  palette.count = kPaletteColours;
  return Error{};
}

Error TimPalette(const std::uint8_t* data, std::size_t size, const std::string& name,
                 bool transparent, FixedPalette& palette) {
  TimImage tim;
  TimLayout layout;
  const TimError read = DecodeTimLenient(data, size, tim, layout);
  if (Failed(read)) {
    return InputError(TimErrorText(read, name.c_str()));
  }
  // A colour takes two bytes: a 10-byte CLUT gives 5 colours, a 512-byte one is cut from 256 to
  // 16.
  const std::size_t colours = std::min(tim.clut.size() / 2, kPaletteColours);
  if (colours == 0) {
    return InputError("the TIM has no CLUT colours to give");
  }
  for (std::size_t k = 0; k < colours; ++k) {
    palette.colours[k] = TimWordColour(ReadLe16(tim.clut.data() + 2 * k), transparent);
  }
  palette.count = colours;
  return Error{};
}

}  // namespace

std::size_t NearestEntry(std::uint16_t colour, const FixedPalette& palette) {
  std::size_t best = 0;
  // Entry 0 is read without a look at `count`, hence the need for at least one colour.
  int bestDistance = Distance(colour, palette.colours[0]);
  for (std::size_t k = 1; k < palette.count; ++k) {
    const int d = Distance(colour, palette.colours[k]);
    // Strictly less, so that the earlier entry keeps a tie.
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

Error ReadPaletteFile(const std::uint8_t* data, std::size_t size, const std::string& name,
                      bool transparent, FixedPalette& palette) {
  FixedPalette read;
  Error error;
  // The order matters: a PNG named "a.tex" is still read as a PNG, while a texture whose first
  // colour has the low byte 0x10 is caught by its name before the TIM test.
  if (LooksLikePng(data, size)) {
    error = DecodePngPalette(data, size, read);
  } else if (NamesATexture(name)) {
    error = TexturePalette(data, size, read);
  } else if (LooksLikeTim(data, size)) {
    error = TimPalette(data, size, name, transparent, read);
  } else {
    error = InputError("not a TIM, PNG or .tex file");
  }
  // On failure the caller's palette keeps what it held.
  if (!Failed(error)) {
    palette = read;
  }
  return error;
}
