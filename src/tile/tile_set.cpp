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

// The pixels that tell tiles apart: the indices of an image that keeps its
// CLUT, else the colours.
std::uint16_t PixelOf(const DecodedImage& image, std::size_t at) {
  return image.shared ? image.indices[at] : image.colours[at];
}

std::uint64_t SourceHash(const DecodedImage& image, const Tile& tile) {
  Hash hash;
  Mix(hash, tile.width);
  Mix(hash, tile.height);
  for (std::size_t y = 0; y < tile.height; ++y) {
    const std::size_t row = (tile.y + y) * image.width + tile.x;
    for (std::size_t x = 0; x < tile.width; ++x) {
      Mix(hash, PixelOf(image, row + x));
    }
  }
  return hash.value;
}

// Whether two tiles have the same size, pixels and texture.
bool SameTile(const DecodedImage& image, const Tile& a, const Tile& b) {
  if (a.width != b.width || a.height != b.height || a.texture != b.texture) {
    return false;
  }
  for (std::size_t y = 0; y < a.height; ++y) {
    const std::size_t rowA = (a.y + y) * image.width + a.x;
    const std::size_t rowB = (b.y + y) * image.width + b.x;
    for (std::size_t x = 0; x < a.width; ++x) {
      if (PixelOf(image, rowA + x) != PixelOf(image, rowB + x)) {
        return false;
      }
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
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    std::vector<std::size_t>& same = seen[SourceHash(image, tiles[i])];
    bool found = false;
    for (const std::size_t earlier : same) {
      if (SameTile(image, tiles[earlier], tiles[i])) {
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
