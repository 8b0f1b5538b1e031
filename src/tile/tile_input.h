// One input of timtex-tile from its file to its files: read, decoded, cut
// into tiles, made a tile set (tile_set.h), rendered when a preview is
// asked for, and written as one set (common/output_set.h): the textures,
// the bank, header and Tiled files asked for (tile_set_files.h), the
// preview, then, once all of those are in place, the manifest, so that a
// manifest present means its files are complete. An input that fails
// leaves nothing of its own.
#ifndef TIMTEX_TILE_TILE_INPUT_H
#define TIMTEX_TILE_TILE_INPUT_H

#include <cstddef>
#include <string>

#include "common/error.h"
#include "common/output_set.h"
#include "image/image.h"
#include "tile/input_names.h"
#include "tile/tile.h"
#include "tile/tile_set_files.h"

// What changes the files of an input.
struct InputSettings {
  DecodeOptions decode;
  TileOptions tile;
  TileSetSettings set;
  bool preview = false;
  std::size_t scale = 1;  // of the preview
};

// Converts the input of `job` into its files, written through `folder`
// (opened for the job's folder as needed). On success `summary` says what
// the input became ("W x H, N tiles, ..."). On failure the error's `path`
// is the file it is about, as the messages name it: the input, or
// "FOLDER/NAME" for an output.
Error TileInput(const Job& job, const InputSettings& settings, OutputFolder& folder,
                std::string& summary);

#endif  // TIMTEX_TILE_TILE_INPUT_H
