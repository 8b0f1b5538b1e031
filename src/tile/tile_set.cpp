#include "tile/tile_set.h"

#include <array>
#include <new>
#include <unordered_map>

#include "common/bytes.h"

namespace {

// What a texture shows in each of its texels: the ARGB4444 colour, or in an
// image that keeps its CLUT the index.
using Look = std::array<std::uint16_t, kTexels>;

// The flips a tile is tried under, in the order of preference.
constexpr std::uint32_t kFlips[] = {0, kFlipHorizontal, kFlipVertical,
                                    kFlipHorizontal | kFlipVertical};

// FNV-1a over 16-bit values.
struct Hash {
  std::uint64_t value = 14695981039346656037ULL;
};

void Mix(Hash& hash, std::uint64_t value) { hash.value = (hash.value ^ value) * 1099511628211ULL; }

// The pixels that tell tiles apart, at texel (x, y) of `tile`: the indices
// of an image that keeps its CLUT, else the colours; past the image's edge,
// what the padding is, whose index is `padding` in an image that keeps its
// CLUT, and 0x0000 in any other.
std::uint16_t PixelOf(const DecodedImage& image, const Tile& tile, std::size_t x, std::size_t y,
                      std::uint16_t padding) {
  if (x >= tile.width || y >= tile.height) {
    return image.shared ? padding : std::uint16_t{0};
  }
  const std::size_t at = (tile.y + y) * image.width + tile.x + x;
  return image.shared ? image.indices[at] : image.colours[at];
}

std::uint64_t SourceHash(const DecodedImage& image, const Tile& tile, std::uint16_t padding) {
  Hash hash;
  for (std::size_t y = 0; y < kTextureSide; ++y) {
    for (std::size_t x = 0; x < kTextureSide; ++x) {
      Mix(hash, PixelOf(image, tile, x, y, padding));
    }
  }
  return hash.value;
}

// Whether two tiles have the same pixels, padding included, and texture.
bool SameTile(const DecodedImage& image, const Tile& a, const Tile& b, std::uint16_t padding) {
  if (a.texture != b.texture) {
    return false;
  }
  for (std::size_t y = 0; y < kTextureSide; ++y) {
    for (std::size_t x = 0; x < kTextureSide; ++x) {
      if (PixelOf(image, a, x, y, padding) != PixelOf(image, b, x, y, padding)) {
        return false;
      }
    }
  }
  return true;
}

// Whether a texture shows nothing: every texel is 0x0000, the colour of
// every transparent pixel.
bool ShowsNothing(const TextureFile& texture) {
  for (std::size_t i = 0; i < kTexels; ++i) {
    if (ReadLe16(texture.data() + 2 * std::size_t{TexelIndex(texture, i)}) != 0) {
      return false;
    }
  }
  return true;
}

// What `texture` shows, as a tile under the flips of `entry` shows it.
void LookOf(const TextureFile& texture, bool shared, std::uint32_t entry, Look& look) {
  for (std::size_t i = 0; i < kTexels; ++i) {
    const unsigned index = TexelIndex(texture, FlippedTexel(i, entry));
    look[i] = shared ? static_cast<std::uint16_t>(index)
                     : ReadLe16(texture.data() + 2 * std::size_t{index});
  }
}

std::uint64_t LookHash(const Look& look) {
  Hash hash;
  for (const std::uint16_t value : look) {
    Mix(hash, value);
  }
  return hash.value;
}

// The textures seen so far, found by what they show under each flip.
struct Looks {
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> entries;  // map entries by hash
};

void AddLooks(const TextureFile& texture, bool shared, std::uint32_t index, Looks& looks) {
  Look look{};
  for (const std::uint32_t flips : kFlips) {
    LookOf(texture, shared, flips, look);
    looks.entries[LookHash(look)].push_back(index | flips);
  }
}

// The map entry of the earliest texture that shows `look` under the first
// flip that does, or false. Entries of one hash are in the order of
// preference, as AddLooks added them.
bool FindLook(const Looks& looks, const Look& look, const TileSet& set,
              const std::vector<Tile>& tiles, bool shared, std::uint32_t& entry) {
  const auto found = looks.entries.find(LookHash(look));
  if (found == looks.entries.end()) {
    return false;
  }
  Look candidate{};
  for (const std::uint32_t known : found->second) {
    LookOf(tiles[set.textures[MapTexture(known)]].texture, shared, known, candidate);
    if (candidate == look) {
      entry = known;
      return true;
    }
  }
  return false;
}

void BuildSet(const DecodedImage& image, const std::vector<Tile>& tiles,
              const TileSetOptions& options, TileSet& set) {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;  // tiles by SourceHash
  Looks looks;
  Look look{};
  const std::uint16_t padding = PaddingIndex(image.sharedPalette);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (ShowsNothing(tiles[i].texture)) {
      set.map[i] = kNoTile;
      continue;
    }
    std::vector<std::size_t>& same = seen[SourceHash(image, tiles[i], padding)];
    bool found = false;
    for (const std::size_t earlier : same) {
      if (SameTile(image, tiles[earlier], tiles[i], padding)) {
        set.map[i] = set.map[earlier];
        found = true;
        break;
      }
    }
    if (found) {
      continue;
    }
    same.push_back(i);
    if (options.mirror) {
      LookOf(tiles[i].texture, image.shared, 0, look);
      if (FindLook(looks, look, set, tiles, image.shared, set.map[i])) {
        continue;
      }
    }
    const auto index = static_cast<std::uint32_t>(set.textures.size());
    set.textures.push_back(i);
    set.map[i] = index;
    if (options.mirror) {
      AddLooks(tiles[i].texture, image.shared, index, looks);
    }
  }
}

}  // namespace

std::size_t FlippedTexel(std::size_t i, std::uint32_t entry) {
  std::size_t x = i % kTextureSide;
  std::size_t y = i / kTextureSide;
  if ((entry & kFlipHorizontal) != 0) {
    x = kTextureSide - 1 - x;
  }
  if ((entry & kFlipVertical) != 0) {
    y = kTextureSide - 1 - y;
  }
  return y * kTextureSide + x;
}

Error MakeTileSet(const DecodedImage& image, const std::vector<Tile>& tiles,
                  const TileSetOptions& options, TileSet& set) {
  set = TileSet{};
  if (tiles.size() > kMapIndexMask) {
    return InputError("too many tiles for a map");
  }
  try {
    set.map.resize(tiles.size());
    if (!SharesTextures(options)) {
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        set.textures.push_back(i);
        set.map[i] = static_cast<std::uint32_t>(i);
      }
      return Error{};
    }
    BuildSet(image, tiles, options, set);
  } catch (const std::bad_alloc&) {
    set = TileSet{};
    return NoMemoryError();
  }
  return Error{};
}
