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

// What an input's conversion warns of (its manifest's "warnings", in this
// order): what was read other than its file says, printed under -v; what
// of the image its textures lose, printed on every run.
struct InputWarnings {
  std::vector<std::string> read;
  std::vector<std::string> losses;
};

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
  // What the other inputs of the run write and read, which an input's
  // stale files that are theirs are not removed for; null for none.
  const RunFiles* run = nullptr;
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
  // A PNG decoded a row of tiles at a time (PrepareInputByRows): its file
  // and its decoder, until every row is decoded.
  std::vector<std::uint8_t> bytes;
  PngRows rows;
};

// Reads and decodes the input of `job` and lays out its tiles. On failure
// the error's `path` is the input's.
Error PrepareInput(Job& job, const InputSettings& settings, PreparedInput& prepared);

// PrepareInput, except that a PNG that can be decoded by rows (image.h's
// PngRows) is only started: its tiles are laid out and its rows left to
// DecodeInputRows, so that the tiles of the rows decoded can be made
// while the rest are decoded. The outcome, once every row is, is
// PrepareInput's.
Error PrepareInputByRows(Job& job, const InputSettings& settings, PreparedInput& prepared);

// Whether every row of `prepared` is decoded (or its decoding has failed).
bool InputDecoded(const PreparedInput& prepared);

// How many of the tiles of `prepared`, from the first, have every row
// decoded: all of them once the input is decoded.
std::size_t DecodedTiles(const PreparedInput& prepared);

// Decodes the next row of tiles of `prepared`, and with the last the rest
// of the file. On failure the error's `path` is the input's.
Error DecodeInputRows(const Job& job, PreparedInput& prepared);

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
// its manifest warns of. On
// failure the error's `path` is the file it is about, as the messages name
// it: the input, "FOLDER/NAME" for an output, or the folder that --parents
// could not make or open.
Error FinishInput(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                  OutputFolder& folder, std::string& summary, InputWarnings& warnings);

// The textures of an input written while its tiles are still being made,
// so that the kernel's work of creating files is done beside the tiles'
// and not after them: texture k is tile k's, once it is made, the first
// outputs of the input's set in the order of the tiles. FinishInput then
// writes the rest of the set and commits it, or removes it all on failure.
struct EarlyTextures {
  OutputSet set;
  std::size_t written = 0;  // the textures of tiles 0 to written - 1 are in the set
  Error error;              // the first failure in writing them; the set is then empty
};

// Whether the textures of `prepared` can be written early: each tile has
// a file of its own (no -u, -m or --bank), and nothing that FinishInput
// looks at before it writes can refuse the input (no --tiled, a preview
// that fits), so that the input's files and messages are those of writing
// it all at the end.
bool WritesTexturesEarly(const InputSettings& settings, const PreparedInput& prepared);

// Writes the texture of tile `early.written`, which is made, into the
// input's set through `folder`; the first opens the folder (made first
// with --parents), as FinishInput would. On failure the set is discarded
// and the error kept, its `path` as FinishInput would give it; nothing
// more is written then.
void WriteNextTexture(const Job& job, const PreparedInput& prepared, OutputFolder& folder,
                      EarlyTextures& early);

// FinishInput for an input some of whose textures are written already, in
// `early`; the same files, messages and outcome as without them. On
// failure they are removed with the rest.
Error FinishInput(const Job& job, const InputSettings& settings, PreparedInput& prepared,
                  EarlyTextures& early, OutputFolder& folder, std::string& summary,
                  InputWarnings& warnings);

// Removes the textures written of an input that ends without FinishInput
// (a tile that failed, a stop signal).
void DiscardTextures(const OutputFolder& folder, EarlyTextures& early);

#endif  // TIMTEX_TILE_TILE_INPUT_H
