#include "tile/tile_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/input_file.h"
#include "common/process.h"
#include "preview/preview.h"
#include "tile/manifest.h"
#include "tile/parent_folders.h"

namespace {

// Reads the whole input of `job`: the file at its path, or standard input.
Error ReadJobInput(const Job& job, std::vector<std::uint8_t>& bytes) {
  return job.standardInput ? ReadOpenInput(STDIN_FILENO, bytes) : ReadInput(job.path, bytes);
}

// Makes the commit of `set` remove the files that the input's previous
// manifest lists and the new set, `names`, does not have, as far as they
// are names of the input's files and no other input of the run writes or
// reads them (`run`, when given). Nothing to do when there is no previous
// manifest; one that cannot be read fails the input, before anything has
// changed.
Error RemoveStaleFiles(const Job& job, const RunFiles* run, const OutputFolder& folder,
                       const std::vector<std::string>& names, OutputSet& set) {
  if (!MayHaveHeld(folder, ManifestName(job.stem))) {
    return Error();
  }
  std::vector<std::uint8_t> old;
  const Error error = ReadRegularFile((job.folder + "/" + ManifestName(job.stem)).c_str(), old);
  if (Failed(error)) {
    Error failed = error.number == ENOENT ? Error() : error;
    failed.path = ManifestName(job.stem);
    return failed;
  }
  for (const std::string& listed : ListedFiles(old)) {
    if (!MayBeFileOf(job.stem, listed) || listed == ManifestName(job.stem) ||
        std::find(names.begin(), names.end(), listed) != names.end()) {
      continue;
    }
    // Which file it is, to tell an input of the run by, whatever its name.
    struct stat info {};
    if (fstatat(folder.fd, listed.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int number = errno;
      if (number == ENOENT) {
        continue;
      }
      return SystemError(number, listed);
    }
    if (run == nullptr || !OtherInputUses(*run, job, listed, info.st_dev, info.st_ino)) {
      RemoveAtCommit(set, listed);
    }
  }
  return Error();
}

// Opens the input's folder for its set; `first` is the name of its first
// file, which an error is said of.
Error StartSet(const Job& job, const std::string& first, OutputFolder& folder) {
  Error error = OpenOutputFolder(job.folder, folder);
  if (Failed(error)) {
    // Said of the first file, which is what could not be made there.
    error.path = first;
  }
  return error;
}

// Writes the files of one input as one set: its textures and the files
// that hold them whole (`files`), the preview (when `png` is not empty),
// then the manifest, put in place last; `names` are those of all but the
// manifest. The commit removes what the previous manifest lists and the
// set does not have. The first `early.written` files are in `early.set`
// already. Nothing of it is left on an error, and every name holds what
// it held before.
Error WriteFiles(const Job& job, const InputSettings& settings,
                 const std::vector<NamedOutput>& files, const std::vector<std::uint8_t>& png,
                 const std::vector<std::string>& names, const std::string& manifest,
                 EarlyTextures& early, OutputFolder& folder) {
  OutputSet& set = early.set;
  set.outputs.reserve(files.size() + 2);
  Error error;
  if (early.written == 0) {
    error = StartSet(job, names.empty() ? ManifestName(job.stem) : names.front(), folder);
  }
  for (std::size_t i = early.written; i < files.size() && !Failed(error); ++i) {
    error = AddOutput(folder, set, files[i].name, files[i].bytes.data(), files[i].bytes.size());
  }
  if (!Failed(error) && !png.empty()) {
    error = AddOutput(folder, set, PreviewFileName(job.stem), png.data(), png.size());
  }
  if (!Failed(error)) {
    error = RemoveStaleFiles(job, settings.run, folder, names, set);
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

// Opens the folder for an input's textures written early, as FinishInput
// opens it for its files: made first with --parents.
Error StartEarlySet(const Job& job, const PreparedInput& prepared, OutputFolder& folder,
                    OutputSet& set) {
  if (!job.below.empty()) {
    Error error = OpenFolderBelow(job.root, job.below, job.folder, folder);
    if (Failed(error)) {
      return error;
    }
  }
  Error error =
      StartSet(job, OwnTextureFileName(job.stem, prepared.image, prepared.tiles[0]), folder);
  if (Failed(error)) {
    error.path = job.folder + "/" + error.path;
  }
  // Room for the textures, the header, the preview and the manifest, taken
  // once rather than a piece at a time among the tiles' own allocations.
  set.outputs.reserve(prepared.tiles.size() + 3);
  return error;
}

// What a palette budget made of the input of `tiles`: "P palettes (...)",
// the palettes its manifest names and how many an exact result needs, or
// which input's tile has too many colours for one, when none of its own
// has.
std::string BudgetSummary(const std::vector<Tile>& tiles, const PalettePlan& plan) {
  const std::size_t count = plan.palettes.size();
  std::string text = std::to_string(count) + (count == 1 ? " palette (" : " palettes (");
  if (plan.exactPalettes != 0) {
    return text + "an exact result needs " + std::to_string(plan.exactPalettes) + ")";
  }
  text += "no exact result: a tile";
  const bool own = std::any_of(tiles.begin(), tiles.end(),
                               [](const Tile& tile) { return tile.colours > kPaletteColours; });
  if (!own && plan.overfullSource != nullptr) {
    text += " of ";
    text += plan.overfullSource;
  }
  return text + " has more than " + std::to_string(kPaletteColours) + " colours)";
}

std::string Summary(const DecodedImage& image, const std::vector<Tile>& tiles, const TileSet& set,
                    const InputSettings& settings, const PalettePlan* plan) {
  std::size_t quantized = 0;
  for (const Tile& tile : tiles) {
    quantized += tile.quantized ? 1 : 0;
  }
  char text[120];
  static_cast<void>(std::snprintf(text, sizeof text, "%zu x %zu, %zu tile%s", image.width,
                                  image.height, tiles.size(), tiles.size() == 1 ? "" : "s"));
  std::string summary = text;
  if (SharesTextures(settings.set.sharing)) {
    static_cast<void>(std::snprintf(text, sizeof text, ", %zu texture%s", set.textures.size(),
                                    set.textures.size() == 1 ? "" : "s"));
    summary += text;
  }
  // The palettes: the image's shared one, one per tile, or a budget's.
  summary += ", ";
  summary += plan != nullptr ? BudgetSummary(tiles, *plan)
             : image.shared  ? std::string("shared palette")
                             : std::string("per-tile palette");
  summary += ", " + std::to_string(quantized) + " quantized";
  // The CLUT row, where there is a choice of rows or one was asked for.
  const DecodeOptions& decode = settings.decode;
  if (image.clutRows > 1 || (decode.clutRowGiven && image.clutRows != 0)) {
    static_cast<void>(
        std::snprintf(text, sizeof text, ", CLUT row %zu of %zu", decode.clutRow, image.clutRows));
    summary += text;
  }
  return summary;
}

// FinishInput's work up to its outcome, with the textures of `early`
// written already; the caller removes them on failure.
Error FinishWritten(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                    EarlyTextures& early, OutputFolder& folder, std::string& summary,
                    InputWarnings& warnings) {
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
    if (Failed(early.error)) {
      return early.error;
    }
    // Every file of the set but the manifest, which lists them.
    std::vector<std::string> names;
    names.reserve(files.size() + 1);
    for (const NamedOutput& file : files) {
      names.push_back(file.name);
    }
    if (!png.empty()) {
      names.push_back(PreviewFileName(job.stem));
    }
    ManifestLayout layout = LayoutOf(tileSet, settings.set);
    layout.files = &names;
    const std::string manifest = ManifestJson(job.path, job.stem, image, tiles, layout);
    if (!job.below.empty()) {
      error = OpenFolderBelow(job.root, job.below, job.folder, folder);
    }
    if (!Failed(error)) {
      error = WriteFiles(job, settings, files, png, names, manifest, early, folder);
    }
    if (!Failed(error)) {
      summary = Summary(image, tiles, tileSet, settings, prepared.plan.get());
      warnings.read = image.warnings;
      warnings.losses = image.losses;
    }
    return error;
  } catch (const std::bad_alloc&) {
    Error error = NoMemoryError();
    error.path = job.path;
    return error;
  }
}

// Reads the input of `job` into `bytes`, or the bytes read in advance;
// refused first when its name is one that a manifest cannot carry.
Error ReadPrepared(Job& job, std::vector<std::uint8_t>& bytes) {
  if (!ManifestCanCarry(job.path)) {
    return InputError("the name is not valid UTF-8, which a manifest cannot carry");
  }
  if (job.readInAdvance) {
    bytes = std::move(job.bytes);
    return job.readError;
  }
  return ReadJobInput(job, bytes);
}

// Decodes `bytes`, the input of `job`, whole, and lays out its tiles.
Error DecodeWhole(const Job& job, const InputSettings& settings,
                  const std::vector<std::uint8_t>& bytes, PreparedInput& prepared) {
  try {
    Error error =
        DecodeImage(bytes.data(), bytes.size(), job.path, settings.decode, prepared.image);
    if (!Failed(error)) {
      prepared.tiles = LayOutTiles(prepared.image);
    }
    return error;
  } catch (const std::bad_alloc&) {
    return NoMemoryError();
  }
}

}  // namespace

void MeasureInput(Job& job) {
  std::vector<std::uint8_t> start;
  Error error;
  if (job.regular) {
    error = ReadInputStart(job.path, kPeekBytes, start);
  } else {
    job.readError = ReadJobInput(job, job.bytes);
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
  Error error = ReadPrepared(job, bytes);
  if (!Failed(error)) {
    error = DecodeWhole(job, settings, bytes, prepared);
  }
  if (Failed(error)) {
    error.path = job.path;
  }
  return error;
}

Error PrepareInputByRows(Job& job, const InputSettings& settings, PreparedInput& prepared) {
  std::vector<std::uint8_t> bytes;
  Error error = ReadPrepared(job, bytes);
  bool byRows = false;
  // A palette budget is planned over the whole image, before any tile.
  if (!Failed(error) && settings.palettes == 0) {
    byRows = StartPngRows(bytes.data(), bytes.size(), settings.decode, prepared.image,
                          prepared.rows, error);
  }
  if (!Failed(error) && !byRows) {
    error = DecodeWhole(job, settings, bytes, prepared);
  }
  try {
    if (!Failed(error) && byRows) {
      prepared.tiles = LayOutTiles(prepared.image);
      prepared.bytes = std::move(bytes);
    }
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
  }
  if (Failed(error)) {
    prepared.rows.ctx.reset();
    error.path = job.path;
  }
  return error;
}

bool InputDecoded(const PreparedInput& prepared) { return prepared.rows.ctx == nullptr; }

std::size_t DecodedTiles(const PreparedInput& prepared) {
  if (InputDecoded(prepared)) {
    return prepared.tiles.size();
  }
  return prepared.rows.decoded / kTextureSide * TileColumns(prepared.image);
}

Error DecodeInputRows(const Job& job, PreparedInput& prepared) {
  Error error = DecodePngRows(prepared.rows, kTextureSide, prepared.image);
  if (InputDecoded(prepared)) {
    std::vector<std::uint8_t>().swap(prepared.bytes);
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
                  OutputFolder& folder, std::string& summary, InputWarnings& warnings) {
  EarlyTextures none;
  return FinishInput(job, settings, prepared, none, folder, summary, warnings);
}

bool WritesTexturesEarly(const InputSettings& settings, const PreparedInput& prepared) {
  return !SharesTextures(settings.set.sharing) && !settings.set.bank && !settings.set.tiled &&
         (!settings.preview || PreviewFits(prepared.image, settings.scale));
}

void WriteNextTexture(const Job& job, const PreparedInput& prepared, OutputFolder& folder,
                      EarlyTextures& early) {
  if (Failed(early.error) || early.written >= prepared.tiles.size()) {
    return;
  }
  const Tile& tile = prepared.tiles[early.written];
  Error error;
  try {
    if (early.written == 0) {
      error = StartEarlySet(job, prepared, folder, early.set);
    }
    if (!Failed(error)) {
      const std::string name = OwnTextureFileName(job.stem, prepared.image, tile);
      error = AddOutput(folder, early.set, name, tile.texture.data(), tile.texture.size());
      if (Failed(error)) {
        error.path = job.folder + "/" + error.path;
      }
    }
  } catch (const std::bad_alloc&) {
    error = NoMemoryError();
    error.path = job.path;
  }
  if (Failed(error)) {
    DiscardTextures(folder, early);
    early.error = error;
    return;
  }
  ++early.written;
}

Error FinishInput(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                  EarlyTextures& early, OutputFolder& folder, std::string& summary,
                  InputWarnings& warnings) {
  Error error = FinishWritten(job, settings, prepared, early, folder, summary, warnings);
  if (Failed(error)) {
    DiscardTextures(folder, early);
  }
  return error;
}

void DiscardTextures(const OutputFolder& folder, EarlyTextures& early) {
  DiscardOutputs(folder, early.set);
  early.written = 0;
}
