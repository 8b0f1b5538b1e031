#include "tile/tile_input.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "common/input_file.h"
#include "preview/preview.h"
#include "tile/manifest.h"

namespace {

// Writes the files of one input as one set; nothing of it is left on an
// error.
Error WriteFiles(const Job& job, const std::vector<NamedOutput>& files,
                 const std::vector<std::uint8_t>& png, const std::string& manifest,
                 OutputFolder& folder) {
  OutputSet set;
  set.stem = job.stem;
  set.outputs.reserve(files.size() + 2);
  Error error = OpenOutputFolder(job.folder, folder);
  if (Failed(error)) {
    // Said of the first file, which is what could not be made there.
    error.path = files.empty() ? job.stem : files.front().name;
  }
  for (const NamedOutput& file : files) {
    if (Failed(error)) {
      break;
    }
    error = AddOutput(folder, set, file.name, file.bytes.data(), file.bytes.size());
  }
  if (!Failed(error) && !png.empty()) {
    error = AddOutput(folder, set, job.stem + ".preview.png", png.data(), png.size());
  }
  if (!Failed(error)) {
    error = CommitOutputs(folder, set);
  }
  if (!Failed(error)) {
    error = AddOutput(folder, set, job.stem + ".tiles.json",
                      reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  }
  if (!Failed(error)) {
    error = CommitOutputs(folder, set);
  }
  if (Failed(error)) {
    DiscardOutputs(folder, set);
    error.path = job.folder + "/" + error.path;
  }
  return error;
}

std::string Summary(const DecodedImage& image, const std::vector<Tile>& tiles, const TileSet& set,
                    const TileSetSettings& settings) {
  std::size_t quantized = 0;
  for (const Tile& tile : tiles) {
    quantized += tile.quantized ? 1 : 0;
  }
  char textures[48] = "";
  if (SharesTextures(settings.sharing)) {
    static_cast<void>(std::snprintf(textures, sizeof textures, ", %zu texture%s",
                                    set.textures.size(), set.textures.size() == 1 ? "" : "s"));
  }
  char summary[200];
  static_cast<void>(
      std::snprintf(summary, sizeof summary, "%zu x %zu, %zu tile%s%s, %s, %zu quantized",
                    image.width, image.height, tiles.size(), tiles.size() == 1 ? "" : "s", textures,
                    image.shared ? "shared palette" : "per-tile palette", quantized));
  return summary;
}

Error Convert(const Job& job, const InputSettings& settings, OutputFolder& folder,
              std::string& summary) {
  std::vector<std::uint8_t> bytes;
  Error error = ReadInput(job.path, bytes);
  DecodedImage image;
  std::vector<Tile> tiles;
  if (!Failed(error)) {
    error = DecodeImage(bytes.data(), bytes.size(), job.path, settings.decode, image);
  }
  if (!Failed(error)) {
    error = MakeTiles(image, settings.tile, tiles);
  }
  TileSet tileSet;
  std::vector<NamedOutput> files;
  if (!Failed(error)) {
    error = MakeTileSet(image, tiles, settings.set.sharing, tileSet);
  }
  if (!Failed(error)) {
    error = TileSetFiles(job.stem, image, tiles, tileSet, settings.set, files);
  }
  bytes = std::vector<std::uint8_t>();
  std::vector<std::uint8_t> png;
  if (!Failed(error) && settings.preview) {
    std::vector<std::uint8_t> rgba;
    error = RenderTiles(image, tiles, settings.scale, rgba);
    if (!Failed(error)) {
      error = EncodePng(rgba, image.width * settings.scale, image.height * settings.scale, png);
    }
  }
  if (Failed(error)) {
    error.path = job.path;
    return error;
  }
  const std::string manifest =
      ManifestJson(job.path, job.stem, image, tiles, LayoutOf(tileSet, settings.set));
  error = WriteFiles(job, files, png, manifest, folder);
  if (!Failed(error)) {
    summary = Summary(image, tiles, tileSet, settings.set);
  }
  return error;
}

}  // namespace

Error TileInput(const Job& job, const InputSettings& settings, OutputFolder& folder,
                std::string& summary) {
  try {
    return Convert(job, settings, folder, summary);
  } catch (const std::bad_alloc&) {
    Error error = NoMemoryError();
    error.path = job.path;
    return error;
  }
}
