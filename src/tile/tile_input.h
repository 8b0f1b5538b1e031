// One input of timtex-tile from its file to its files, in two steps around
// the making of its tiles, so that the tiles of one image can be shared
// among threads: read, decoded and laid out; then, its tiles made, made a
// tile set (tile_set.h), rendered when a preview is asked for, and written
// as one set (common/output_set.h): the textures, the bank, header and
// Tiled files asked for (tile_set_files.h), the preview, then the
// manifest, put in place last, so that a manifest present means its files
// are complete. An input that fails leaves nothing of its own.
#ifndef TIMTEX_TILE_TILE_INPUT_H
#define TIMTEX_TILE_TILE_INPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/output_set.h"
#include "image/image.h"
#include "tile/input_names.h"
#include "tile/tile.h"
#include "tile/tile_palettes.h"
#include "tile/tile_set_files.h"

// What changes the files of an input.
struct InputSettings {
  DecodeOptions decode;
  TileOptions tile;
  TileSetSettings set;
  bool preview = false;
  std::size_t scale = 1;  // of the preview
  // A palette budget (tile_palettes.h): at most this many palettes, 0 for
  // none; for each input's tiles, or with `sharedPalettes` for all tiles
  // of the run together.
  std::size_t palettes = 0;
  bool sharedPalettes = false;
  std::size_t threads = 1;  // that may plan the palettes of one budget at once
};

// Learns from the first bytes of the input how many tiles it will make,
// for the names of its files, before any input is converted; an input that
// can be read only once (not a regular file) is read whole now, and kept in
// the job. What cannot be read is left for the conversion to report.
void MeasureInput(Job& job);

// An input between its reading and its writing: decoded, and its tiles
// laid out, to be made by MakeInputTile, by any thread, each tile once.
// Under a palette budget its tiles follow `plan`: its own, or the run's,
// whose tiles of this input start at `firstTile`.
struct PreparedInput {
  DecodedImage image;
  std::vector<Tile> tiles;
  std::shared_ptr<PalettePlan> plan;
  std::size_t firstTile = 0;
};

// Reads and decodes the input of `job` and lays out its tiles. On failure
// the error's `path` is the input's.
Error PrepareInput(Job& job, const InputSettings& settings, PreparedInput& prepared);

// Plans the palettes of an input under a budget of its own; nothing to do
// without one, or when the run's tiles share one budget.
Error PlanInputPalettes(const InputSettings& settings, PreparedInput& prepared);

// Makes tile `k` of `prepared` (tile.h's MakeTile, or as its plan says).
Error MakeInputTile(const InputSettings& settings, PreparedInput& prepared, std::size_t k);

// Once every tile of `prepared` is made (and, with a budget shared by the
// run, the run's palettes are listed): renders the preview when asked
// for, and writes the input's files through `folder` (opened for the job's
// folder as needed, made first with --parents). On success `summary` says
// what the input became ("W x H, N tiles, ...", then ", CLUT row R of M"
// for a CLUT of several rows, or of one with --clut), and `warnings` what
// of it was read other than its file says (the manifest's "warnings"). On
// failure the error's `path` is the file it is about, as the messages name
// it: the input, "FOLDER/NAME" for an output, or the folder that --parents
// could not make or open.
Error FinishInput(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                  OutputFolder& folder, std::string& summary, std::vector<std::string>& warnings);

#endif  // TIMTEX_TILE_TILE_INPUT_H
