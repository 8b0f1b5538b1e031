// --parents: each input's files below the output folder, in the input's
// own relative folder, as cp --parents places its copies.
//
// The folder below the output folder is the input's folder as spelt, made
// lexically normal ("a/./b/../c" is "a/c"), without its root: /art/a.png
// goes to DIR/art. A path that still goes up ("../a.png", "a/../../b.png")
// has no place below DIR and is refused. The folders below DIR are made as
// needed, and never through a symbolic link: one found on the way is
// refused, so that no file lands outside DIR whatever is there. DIR itself
// is opened as given, as without --parents.
#ifndef TIMTEX_TILE_PARENT_FOLDERS_H
#define TIMTEX_TILE_PARENT_FOLDERS_H

#include <string>

#include "common/error.h"
#include "common/output_set.h"

// The folder below DIR of the input at `path` into `below`, "" for DIR
// itself, its parts joined by "/"; false when the path goes up out of it.
bool FolderBelow(const std::string& path, std::string& below);

// Opens the folder `below` inside `root` into `folder` under the name
// `path`, as OpenOutputFolder would open `path`, unless `folder` has it
// open already. Each folder below `root` that is missing is made (0777
// less the umask); one that is a symbolic link, or not a folder, is an
// error whose `path` is that folder, as is a system call's failure.
Error OpenFolderBelow(const std::string& root, const std::string& below, const std::string& path,
                      OutputFolder& folder);

#endif  // TIMTEX_TILE_PARENT_FOLDERS_H
