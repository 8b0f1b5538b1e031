#include "tile/tile_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "common/input_file.h"
#include "common/process.h"
#include "preview/preview.h"
#include "tile/manifest.h"
#include "tile/parent_folders.h"

namespace {

// Makes the commit of `set` remove the tiles that the input's previous
// manifest lists and the new set does not. Nothing to do when there is no
// previous manifest; one that cannot be read fails the input, before
// anything has changed.
Error RemoveStaleTiles(const Job& job, const OutputFolder& folder,
                       const std::vector<std::string>& names, OutputSet& set) {
  if (!MayHaveHeld(folder, ManifestName(job.stem))) {
    return Error();
  }
  std::vector<std::uint8_t> old;
  const Error error = ReadInput((job.folder + "/" + ManifestName(job.stem)).c_str(), old);
  if (Failed(error)) {
    Error failed = error.number == ENOENT ? Error() : error;
    failed.path = ManifestName(job.stem);
    return failed;
  }
  for (const std::string& listed : ListedTileFiles(job.stem, old)) {
    if (std::find(names.begin(), names.end(), listed) == names.end()) {
      RemoveAtCommit(set, listed);
    }
  }
  return Error();
}

// Writes the files of one input as one set: its textures and the files
// that hold them whole (`files`), the preview (when `png` is not empty),
// then the manifest, put in place last. Nothing of it is left on an error,
// and every name holds what it held before.
Error WriteFiles(const Job& job, const std::vector<NamedOutput>& files,
                 const std::vector<std::uint8_t>& png, const std::string& manifest,
                 OutputFolder& folder) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const NamedOutput& file : files) {
    names.push_back(file.name);
  }
  OutputSet set;
  set.outputs.reserve(files.size() + 2);
  Error error = OpenOutputFolder(job.folder, folder);
  if (Failed(error)) {
    // Said of the first file, which is what could not be made there.
    error.path = names.empty() ? ManifestName(job.stem) : names.front();
  }
  if (!Failed(error)) {
    error = RemoveStaleTiles(job, folder, names, set);
  }
  for (std::size_t i = 0; i < files.size() && !Failed(error); ++i) {
    error = AddOutput(folder, set, names[i], files[i].bytes.data(), files[i].bytes.size());
  }
  if (!Failed(error) && !png.empty()) {
    error = AddOutput(folder, set, job.stem + ".preview.png", png.data(), png.size());
  }
  if (!Failed(error)) {
    error = AddOutput(folder, set, ManifestName(job.stem),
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

// What a palette budget made of the input: "P palettes (...)", the
// palettes its manifest names and how many an exact result needs.
std::string BudgetSummary(const PalettePlan& plan) {
  char text[120];
  const std::size_t count = plan.palettes.size();
  if (plan.exactPalettes == 0) {
    static_cast<void>(std::snprintf(
        text, sizeof text, "%zu palette%s (no exact result: a tile has more than %zu colours)",
        count, count == 1 ? "" : "s", kPaletteColours));
  } else {
    static_cast<void>(std::snprintf(text, sizeof text, "%zu palette%s (an exact result needs %zu)",
                                    count, count == 1 ? "" : "s", plan.exactPalettes));
  }
  return text;
}

std::string Summary(const DecodedImage& image, const std::vector<Tile>& tiles, const TileSet& set,
                    const InputSettings& settings, const PalettePlan* plan) {
  std::size_t quantized = 0;
  for (const Tile& tile : tiles) {
    quantized += tile.quantized ? 1 : 0;
  }
  char textures[48] = "";
  if (SharesTextures(settings.set.sharing)) {
    static_cast<void>(std::snprintf(textures, sizeof textures, ", %zu texture%s",
                                    set.textures.size(), set.textures.size() == 1 ? "" : "s"));
  }
  // The palettes: the image's shared one, one per tile, or a budget's.
  const std::string palettes = plan != nullptr ? BudgetSummary(*plan)
                               : image.shared  ? std::string("shared palette")
                                               : std::string("per-tile palette");
  char summary[360];
  const int length =
      std::snprintf(summary, sizeof summary, "%zu x %zu, %zu tile%s%s, %s, %zu quantized",
                    image.width, image.height, tiles.size(), tiles.size() == 1 ? "" : "s", textures,
                    palettes.c_str(), quantized);
  // The CLUT row, where there is a choice of rows or one was asked for.
  const DecodeOptions& decode = settings.decode;
  if (length > 0 && (image.clutRows > 1 || (decode.clutRowGiven && image.clutRows != 0))) {
    static_cast<void>(std::snprintf(summary + length, sizeof summary - std::size_t(length),
                                    ", CLUT row %zu of %zu", decode.clutRow, image.clutRows));
  }
  return summary;
}

}  // namespace

void MeasureInput(Job& job) {
  std::vector<std::uint8_t> start;
  Error error;
  if (job.regular) {
    error = ReadInputStart(job.path, kPeekBytes, start);
  } else {
    job.readError = ReadInput(job.path, job.bytes);
    job.readInAdvance = true;
    error = job.readError;
  }
  const std::vector<std::uint8_t>& bytes = job.regular ? start : job.bytes;
  std::size_t width = 0;
  std::size_t height = 0;
  if (!Failed(error) && PeekImageSize(bytes.data(), bytes.size(), width, height)) {
    job.rows = (height + kTextureSide - 1) / kTextureSide;
    job.columns = (width + kTextureSide - 1) / kTextureSide;
  }
}

Error PrepareInput(Job& job, const InputSettings& settings, PreparedInput& prepared) {
  std::vector<std::uint8_t> bytes;
  Error error;
  if (!ManifestCanCarry(job.path)) {
    error = InputError("the name is not valid UTF-8, which a manifest cannot carry");
  }
  if (!Failed(error) && job.readInAdvance) {
    error = job.readError;
    bytes = std::move(job.bytes);
  } else if (!Failed(error)) {
    error = ReadInput(job.path, bytes);
  }
  try {
    if (!Failed(error)) {
      error = DecodeImage(bytes.data(), bytes.size(), job.path, settings.decode, prepared.image);
    }
    if (!Failed(error)) {
      prepared.tiles = LayOutTiles(prepared.image);
    }
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  if (Failed(error)) {
    error.path = job.path;
  }
  return error;
}

Error PlanInputPalettes(const InputSettings& settings, PreparedInput& prepared) {
  if (settings.palettes == 0 || settings.sharedPalettes) {
    return Error();
  }
  try {
    prepared.plan = std::make_shared<PalettePlan>();
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
  return PlanPalettes({ImageTiles{&prepared.image, &prepared.tiles}}, settings.palettes,
                      settings.threads, *prepared.plan);
}

Error MakeInputTile(const InputSettings& settings, PreparedInput& prepared, std::size_t k) {
  if (prepared.plan == nullptr) {
    return MakeTile(prepared.image, settings.tile, prepared.tiles[k]);
  }
  return MakePlannedTile(prepared.image, settings.tile, *prepared.plan, prepared.firstTile,
                         prepared.tiles[k]);
}

Error FinishInput(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                  OutputFolder& folder, std::string& summary, std::vector<std::string>& warnings) {
  const DecodedImage& image = prepared.image;
  const std::vector<Tile>& tiles = prepared.tiles;
  try {
    TileSet tileSet;
    std::vector<NamedOutput> files;
    Error error;
    if (prepared.plan != nullptr && !settings.sharedPalettes) {
      error = ListPalettes({ImageTiles{&prepared.image, &prepared.tiles}}, *prepared.plan);
    }
    if (!Failed(error)) {
      error = MakeTileSet(image, tiles, settings.set.sharing, tileSet);
    }
    if (prepared.plan != nullptr) {
      tileSet.palettes = &prepared.plan->palettes;
    }
    if (!Failed(error)) {
      error = TileSetFiles(job.stem, image, tiles, tileSet, settings.set, files);
    }
    std::vector<std::uint8_t> png;
    if (!Failed(error) && settings.preview) {
      std::vector<std::uint16_t> colours;
      error = ShownColours(image, tiles, settings.scale, colours);
      if (!Failed(error)) {
        error = EncodePreview(colours, image.width, image.height, settings.scale, png);
      }
    }
    if (Failed(error)) {
      error.path = job.path;
      return error;
    }
    if (StopRequested()) {
      return StoppedError();
    }
    const std::string manifest =
        ManifestJson(job.path, job.stem, image, tiles, LayoutOf(tileSet, settings.set));
    if (!job.below.empty()) {
      error = OpenFolderBelow(job.root, job.below, job.folder, folder);
    }
    if (!Failed(error)) {
      error = WriteFiles(job, files, png, manifest, folder);
    }
    if (!Failed(error)) {
      summary = Summary(image, tiles, tileSet, settings, prepared.plan.get());
      warnings = image.warnings;
    }
    return error;
  } catch (const std::bad_alloc&) {
    Error error = NoMemoryError();
    error.path = job.path;
    return error;
  }
}
