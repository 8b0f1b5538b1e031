# timtex_tile(OUTPUT_VAR <var> SOURCES <image>... [OUTPUT_DIR <dir>]
#             [PALETTE <file>] [CLUT <n>] [TRANSPARENT] [DITHER] [PREVIEWS]
#             [UNIQUE] [MIRROR] [BANK] [HEADER] [TILED]
#             [PALETTES <n> [SHARED_PALETTES]])
#
# Adds one custom command per TIM or PNG image that cuts it into 32 x 32
# textures with timtex::timtex-tile, rerun whenever the image (or
# timtex-tile itself) changes. How many tiles an image makes is known only
# when it is read, so each command's declared output is its manifest,
# <name>.tiles.json, written after all of its tiles; <var> receives the
# manifests' paths (and the previews'), to be used as the DEPENDS of a
# target:
#
#   find_package(timtex 1.1 REQUIRED)
#   timtex_tile(OUTPUT_VAR tiles SOURCES art/level1.png art/font.tim PREVIEWS)
#   add_custom_target(tiles ALL DEPENDS ${tiles})
#
# SOURCES      images, relative to the current source directory or
#              absolute, but inside it.
# OUTPUT_DIR   where the tiles go (default: the current binary directory).
#              A source keeps its path below the current source directory,
#              so art/level1.png becomes <dir>/art/level1-R-C.tex and
#              <dir>/art/level1.tiles.json.
# PALETTE      every tile's 16 colours from <file>, a TIM, a PNG or a .tex
#              texture (--palette), relative to the current source
#              directory or absolute; each image is tiled again when it
#              changes.
# CLUT         decode CLUT images through CLUT row <n> (--clut); images
#              without a CLUT are not affected.
# TRANSPARENT  a TIM colour 0x0000 becomes transparent (--transparent).
# DITHER       dither the tiles that need more than 16 colours (--dither).
# PREVIEWS     also write <name>.preview.png, the image as the tiles show it.
# UNIQUE       write each distinct tile once, <name>-N.tex, with a map in the
#              manifest (-u).
# MIRROR       also reuse a tile's texture for its mirror images (-m; implies
#              UNIQUE).
# BANK         write all of an image's textures into <name>.bank instead of
#              a file each (--bank), and with UNIQUE or MIRROR the map into
#              <name>.map, 4 bytes an entry: then every output is declared.
#              (With make, a file beside the manifest that is deleted is
#              made again only when the image changes: make would otherwise
#              run a process per such file in every build.)
# HEADER       also write <name>.tiles.h, the textures and the map as C
#              arrays (--header); the name is never a system header's. Add
#              its folder to a target's include directories and the header
#              to its sources, so that it is made first. Its names come
#              from <name> (timtex-tile(1) says how); each image is a run
#              of its own, so two whose names give the same C names, such
#              as level-1.png and level.1.png, are not refused here: give
#              them names apart.
# TILED        also write <name>.tmj, <name>.tsj and <name>.tileset.png, the
#              map and its tileset for the Tiled map editor (--tiled).
# PALETTES     draw each image's tiles through at most <n> palettes, 1 to 256
#              (--palettes): the manifest lists them, and the bank and the
#              header carry them.
# SHARED_PALETTES  the same <n> palettes for all SOURCES together
#              (--shared-palettes): they are then tiled in one step, run in
#              the current source directory, which every one of them waits
#              on and which runs again when any of them changes; each
#              manifest's "source" is then the path below that directory.
#
# Two SOURCES that go to one folder, of one call or of two, are refused
# when the project is configured, with a message naming both, when either
# one's files could be the other's: two of one name (level.png,
# level.tim), or <name> and <name>-N or <name>-N-M (art/a.png and
# art/a-1-0.png, whose a-1-0.tex would also be a texture of a.png): each
# is a run of its own, which could overwrite the other's file, or remove
# it as a stale texture. (The SOURCES of one SHARED_PALETTES call are one
# run, which timtex-tile guards itself.)
#
# A conversion prints nothing on success; on failure the build log shows
# timtex-tile's line with the path and the reason, the build fails, and no
# file of that image is left.
#
# Each image's step starts two processes, the build tool's shell and
# timtex-tile: the output folders are made when the project is configured,
# and the shell runs the rest itself. A folder deleted since is made again
# by the next build, Ninja's or the step's own (make makes none). With make
# the step prints its line itself ("Tiling art/level1.png"), without make's
# percentage: CMake would start a cmake process per step to print it. Ninja
# restats every custom command's outputs, so a manifest or preview that
# timtex-tile left as it was rebuilds nothing that depends on it; make has
# no such check, and there the step touches such a file (touch, run in
# place of the shell), so that make does not tile the image again in every
# build.
include("${CMAKE_CURRENT_LIST_DIR}/TimtexSources.cmake")

# _timtex_tile_together(<options> <palette> <suffixes> <var>)
# One step for all of timtex_tile()'s SOURCES (the caller's arg_SOURCES and
# outputDir): timtex-tile run once in the current source directory on their
# paths below it, with --parents, so that each keeps its folder below
# <outputDir>. Its output is the first source's manifest; the other files
# are made beside it. Sets <var> to them all.
function(_timtex_tile_together options palette suffixes var)
  set(outputs "")
  set(inputs "")
  set(relatives "")
  foreach(source IN LISTS arg_SOURCES)
    _timtex_source_outputs(timtex_tile "${source}" "${outputDir}" out)
    list(APPEND inputs "${out_input}")
    list(APPEND relatives "${out_relative}")
    file(MAKE_DIRECTORY "${out_folder}")
    list(APPEND outputs "${out_folder}/${out_name}.tiles.json")
    foreach(suffix IN LISTS suffixes)
      list(APPEND outputs "${out_folder}/${out_name}${suffix}")
    endforeach()
  endforeach()
  list(GET outputs 0 first)
  list(GET inputs 0 input)
  set(also "${outputs}")
  list(REMOVE_AT also 0)
  set(others "${inputs}")
  list(REMOVE_AT others 0)
  list(LENGTH inputs count)
  _timtex_add_step(
    OUTPUT "${first}"
    ALSO ${also}
    INPUT "${input}"
    DEPENDS ${others} ${palette}
    PROGRAM timtex::timtex-tile
    COMMENT "Tiling ${count} images with shared palettes"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    ARGS ${options} --parents -o "${outputDir}" -- ${relatives})
  set(${var} "${outputs}" PARENT_SCOPE)
endfunction()

# _timtex_tile_names(<source> <keys>)
# Refuses <source> when an earlier source's files could be its own (see
# below); else sets <keys> to the global properties that are to hold its
# name, for the checks of later sources.
function(_timtex_tile_names source keysVar)
  _timtex_source_outputs(timtex_tile "${source}" "${outputDir}" out)
  string(MD5 key "${out_folder}/${out_name}")
  get_property(other GLOBAL PROPERTY _timtex_name_${key})
  if("${other}" STREQUAL "")
    get_property(other GLOBAL PROPERTY _timtex_base_${key})
  endif()
  set(keys "_timtex_name_${key}")
  # The stems whose textures' names this one's files could have.
  set(bases "")
  if(out_name MATCHES "^(.+)-[0-9]+$")
    list(APPEND bases "${CMAKE_MATCH_1}")
  endif()
  if(out_name MATCHES "^(.+)-[0-9]+-[0-9]+$")
    list(APPEND bases "${CMAKE_MATCH_1}")
  endif()
  foreach(base IN LISTS bases)
    string(MD5 baseKey "${out_folder}/${base}")
    if("${other}" STREQUAL "")
      get_property(other GLOBAL PROPERTY _timtex_name_${baseKey})
    endif()
    list(APPEND keys "_timtex_base_${baseKey}")
  endforeach()
  if(NOT "${other}" STREQUAL "")
    message(FATAL_ERROR
      "timtex_tile: ${other} and ${source} would write or remove the same files in "
      "${out_folder}: each source is tiled in a step of its own, so give them names apart")
  endif()
  set(${keysVar} "${keys}" PARENT_SCOPE)
endfunction()

# _timtex_tile_check_names(<together> <sources>...)
# Refuses, when the project is configured, two sources whose files would
# meet in one output folder: two of one name, or <name> and <name>-N or
# <name>-N-M, whose names are those of <name>'s textures (<name>-N.tex,
# <name>-R-C.tex), so that either could write, or remove as stale, a file
# of the other. timtex-tile refuses such a pair within one run, and
# protects another input's files; each step is a run of its own, so the
# names are kept, as global properties, for the checks of every later call
# too. With <together> true the sources are one step, one run, checked
# against the other calls' only. Each name is looked up once, not against
# every other.
function(_timtex_tile_check_names together)
  set(pending "")
  foreach(source IN LISTS ARGN)
    _timtex_tile_names("${source}" keys)
    foreach(key IN LISTS keys)
      if(together)
        list(APPEND pending "${key}" "${source}")
      else()
        set_property(GLOBAL PROPERTY ${key} "${source}")
      endif()
    endforeach()
  endforeach()
  # One step's names take their places once all of them are checked.
  while(NOT pending STREQUAL "")
    list(POP_FRONT pending key source)
    set_property(GLOBAL PROPERTY ${key} "${source}")
  endwhile()
endfunction()

function(timtex_tile)
  cmake_parse_arguments(PARSE_ARGV 0 arg
                        "TRANSPARENT;DITHER;PREVIEWS;UNIQUE;MIRROR;BANK;HEADER;TILED;SHARED_PALETTES"
                        "OUTPUT_VAR;OUTPUT_DIR;PALETTE;CLUT;PALETTES" "SOURCES")
  _timtex_check_arguments(timtex_tile timtex-tile)
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "timtex_tile: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  set(options "")
  set(palette "")
  if(arg_PALETTE)
    get_filename_component(palette "${arg_PALETTE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --palette "${palette}")
  endif()
  if(DEFINED arg_CLUT)
    if(NOT arg_CLUT MATCHES "^[0-9]+$")
      message(FATAL_ERROR "timtex_tile: CLUT takes a row number, not '${arg_CLUT}'")
    endif()
    list(APPEND options --clut "${arg_CLUT}")
  endif()
  if(DEFINED arg_PALETTES)
    if(NOT arg_PALETTES MATCHES "^[0-9]+$" OR arg_PALETTES LESS 1 OR arg_PALETTES GREATER 256)
      message(FATAL_ERROR "timtex_tile: PALETTES takes a number from 1 to 256, not '${arg_PALETTES}'")
    endif()
    list(APPEND options --palettes "${arg_PALETTES}")
  endif()
  if(arg_SHARED_PALETTES)
    if(NOT DEFINED arg_PALETTES)
      message(FATAL_ERROR "timtex_tile: SHARED_PALETTES needs PALETTES <n>")
    endif()
    list(APPEND options --shared-palettes)
  endif()
  if(arg_TRANSPARENT)
    list(APPEND options --transparent)
  endif()
  if(arg_DITHER)
    list(APPEND options --dither)
  endif()
  if(arg_PREVIEWS)
    list(APPEND options --preview)
  endif()
  # Each option that adds files, and what those are called after <name>.
  set(produces_PREVIEWS ".preview.png")
  set(produces_BANK ".bank")
  set(produces_HEADER ".tiles.h")
  set(produces_TILED ".tileset.png;.tsj;.tmj")
  set(suffixes "")
  foreach(option UNIQUE MIRROR BANK HEADER TILED)
    if(arg_${option})
      string(TOLOWER "--${option}" flag)
      list(APPEND options ${flag})
    endif()
  endforeach()
  foreach(option PREVIEWS BANK HEADER TILED)
    if(arg_${option})
      list(APPEND suffixes ${produces_${option}})
    endif()
  endforeach()
  if(arg_BANK AND (arg_UNIQUE OR arg_MIRROR))
    list(APPEND suffixes ".map")
  endif()

  set(outputs "")
  if(arg_SHARED_PALETTES)
    _timtex_tile_check_names(TRUE ${arg_SOURCES})
    _timtex_tile_together("${options}" "${palette}" "${suffixes}" outputs)
    set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
    return()
  endif()
  _timtex_tile_check_names(FALSE ${arg_SOURCES})
  foreach(source IN LISTS arg_SOURCES)
    _timtex_source_outputs(timtex_tile "${source}" "${outputDir}" out)
    set(input "${out_input}")
    set(relative "${out_relative}")
    set(name "${out_name}")
    set(stemDir "${out_folder}")
    set(produced "${stemDir}/${name}.tiles.json")
    set(also "")
    foreach(suffix IN LISTS suffixes)
      list(APPEND produced "${stemDir}/${name}${suffix}")
      list(APPEND also "${stemDir}/${name}${suffix}")
    endforeach()
    _timtex_add_step(
      OUTPUT "${stemDir}/${name}.tiles.json"
      ALSO ${also}
      INPUT "${input}"
      DEPENDS ${palette}
      PROGRAM timtex::timtex-tile
      COMMENT "Tiling ${relative}"
      ARGS ${options} -o "${stemDir}" "${input}")
    list(APPEND outputs ${produced})
  endforeach()
  set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
endfunction()
