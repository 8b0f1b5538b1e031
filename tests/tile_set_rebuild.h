// An image put back together from what timtex-tile wrote of it: the
// textures its manifest lists (files or the bank) placed as its map says,
// flips applied, worked out here from the files alone. The end-to-end
// tests and tile_set_check (which runs the same check over folders of real
// files) compare it with the preview.
#ifndef TIMTEX_TESTS_TILE_SET_REBUILD_H
#define TIMTEX_TESTS_TILE_SET_REBUILD_H

#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "tim_builder.h"

namespace timtest {

constexpr std::uint32_t kMapFlipH = 0x80000000U;  // Tiled's flip bits
constexpr std::uint32_t kMapFlipV = 0x40000000U;
constexpr std::uint32_t kMapIndex = 0x1FFFFFFFU;
constexpr std::uint32_t kMapNoTile = 0xFFFFFFFFU;  // a tile that shows nothing

// The ARGB4444 colour that texel `i` of `texture` shows.
inline std::uint16_t ShownColour(const Bytes& texture, std::size_t i) {
  const unsigned pair = texture[32 + i / 2];
  const std::size_t k = i % 2 == 0 ? pair >> 4U : pair & 0x0FU;
  return static_cast<std::uint16_t>(texture[2 * k] | (texture[2 * k + 1] << 8U));
}

// The texel of a texture that texel (x, y) of a tile with map entry
// `entry` shows.
inline std::size_t TexelUnder(std::uint32_t entry, std::size_t x, std::size_t y) {
  const std::size_t tx = (entry & kMapFlipH) != 0 ? 31 - x : x;
  const std::size_t ty = (entry & kMapFlipV) != 0 ? 31 - y : y;
  return ty * 32 + tx;
}

// The map entry of tile (r, c): the manifest's map, or, without one, the
// tile's own place in the list.
inline std::uint32_t MapEntry(const nlohmann::json& manifest, std::size_t r, std::size_t c) {
  if (manifest.contains("map")) {
    return manifest["map"][r][c].get<std::uint32_t>();
  }
  return static_cast<std::uint32_t>(r * manifest["columns"].get<std::size_t>() + c);
}

// Reads every texture the manifest in `folder` lists, in its order; false,
// with `why`, when one is missing or not 544 bytes.
inline bool ReadSetTextures(const std::string& folder, const nlohmann::json& manifest,
                            std::vector<Bytes>& textures, std::string& why) {
  Bytes bank;
  if (manifest.contains("bank") &&
      !ReadFile(folder + "/" + manifest["bank"].get<std::string>(), bank)) {
    why = "no bank";
    return false;
  }
  textures.clear();
  for (const nlohmann::json& tile : manifest["tiles"]) {
    Bytes texture;
    if (tile.contains("offset")) {
      const auto offset = tile["offset"].get<std::size_t>();
      if (offset > bank.size() || bank.size() - offset < 544) {
        why = "offset " + std::to_string(offset) + " past the bank's end";
        return false;
      }
      texture.assign(bank.begin() + static_cast<std::ptrdiff_t>(offset),
                     bank.begin() + static_cast<std::ptrdiff_t>(offset + 544));
    } else if (!ReadFile(folder + "/" + tile["file"].get<std::string>(), texture)) {
      why = "no " + tile["file"].get<std::string>();
      return false;
    }
    if (texture.size() != 544) {
      why = "a texture of " + std::to_string(texture.size()) + " bytes";
      return false;
    }
    textures.push_back(texture);
  }
  return true;
}

// The image as the map shows it, as RGBA 8-bit pixels, each 4-bit channel
// widened to 8 bits (c * 17), cut to the image's size; a tile of no
// texture transparent.
inline Bytes RebuildImage(const nlohmann::json& manifest, const std::vector<Bytes>& textures) {
  const auto width = manifest["width"].get<std::size_t>();
  const auto height = manifest["height"].get<std::size_t>();
  Bytes rgba;
  rgba.reserve(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t entry = MapEntry(manifest, y / 32, x / 32);
      const std::uint16_t colour =
          entry == kMapNoTile
              ? std::uint16_t{0}
              : ShownColour(textures.at(entry & kMapIndex), TexelUnder(entry, x % 32, y % 32));
      for (const unsigned shift : {8U, 4U, 0U, 12U}) {
        rgba.push_back(static_cast<std::uint8_t>(((colour >> shift) & 0xFU) * 17U));
      }
    }
  }
  return rgba;
}

// Decodes a PNG to RGBA 8-bit pixels; false when libspng refuses it.
inline bool DecodePngRgba(const Bytes& png, std::size_t& width, std::size_t& height, Bytes& rgba) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header{};
  std::size_t size = 0;
  bool good = ctx != nullptr && spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
              spng_get_ihdr(ctx, &header) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  if (good) {
    rgba.resize(size);
    good = spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0) == 0;
    width = header.width;
    height = header.height;
  }
  spng_ctx_free(ctx);
  return good;
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_TILE_SET_REBUILD_H
