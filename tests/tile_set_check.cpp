// Checks what timtex-tile wrote of images, as the end-to-end tests check
// their own inputs, on any folder of real files (bench/tile-sets runs it):
// for each manifest, the image put back together from the textures it
// lists and its map, flips applied, is its preview, pixel for pixel.
//
//   tile_set_check PATH...
//
// Each PATH is a manifest, or a folder whose manifests (*.tiles.json, in
// it and below it) are checked. Each manifest's preview is
// STEM.preview.png beside it, written with --preview at scale 1. Prints a
// line for each manifest that fails, then the manifests, tiles and
// textures counted; exits 1 when any failed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "tile_set_rebuild.h"

namespace {

using Json = nlohmann::json;

struct Totals {
  std::size_t manifests = 0;
  std::size_t tiles = 0;
  std::size_t textures = 0;
  std::size_t failed = 0;
};

// Checks one manifest; the reason it fails, or empty.
std::string Check(const std::string& path, Totals& totals) {
  timtest::Bytes text;
  if (!timtest::ReadFile(path, text)) {
    return "cannot read it";
  }
  const Json manifest = Json::parse(text.begin(), text.end());
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string suffix = ".tiles.json";
  const std::string preview = path.substr(0, path.size() - suffix.size()) + ".preview.png";
  std::vector<timtest::Bytes> textures;
  std::string why;
  if (!timtest::ReadSetTextures(folder, manifest, textures, why)) {
    return why;
  }
  timtest::Bytes png;
  timtest::Bytes shown;
  std::size_t width = 0;
  std::size_t height = 0;
  if (!timtest::ReadFile(preview, png) || !timtest::DecodePngRgba(png, width, height, shown)) {
    return "no preview to compare with at " + preview;
  }
  if (width != manifest["width"].get<std::size_t>() ||
      height != manifest["height"].get<std::size_t>()) {
    return "the preview is not at scale 1";
  }
  if (timtest::RebuildImage(manifest, textures) != shown) {
    return "the textures and the map do not show the preview";
  }
  totals.tiles += manifest["rows"].get<std::size_t>() * manifest["columns"].get<std::size_t>();
  totals.textures += textures.size();
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: tile_set_check MANIFEST...\n");
    return 2;
  }
  std::vector<std::string> manifests;
  const std::string suffix = ".tiles.json";
  for (int i = 1; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) {
      manifests.emplace_back(argv[i]);
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      const std::string name = entry.path().string();
      if (entry.is_regular_file() && name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        manifests.push_back(name);
      }
    }
  }
  Totals totals;
  for (const std::string& path : manifests) {
    std::string why;
    try {
      why = Check(path, totals);
    } catch (const std::exception& error) {
      why = error.what();
    }
    ++totals.manifests;
    if (!why.empty()) {
      ++totals.failed;
      std::printf("%s: %s\n", path.c_str(), why.c_str());
    }
  }
  std::printf("%zu manifests, %zu tiles, %zu textures; %zu rebuilt exactly, %zu failed\n",
              totals.manifests, totals.tiles, totals.textures, totals.manifests - totals.failed,
              totals.failed);
  return totals.failed == 0 ? 0 : 1;
}
