# timtex_tile(OUTPUT_VAR <var> SOURCES <image>... [OUTPUT_DIR <dir>]
#             [TRANSPARENT] [DITHER] [PREVIEWS]
#             [UNIQUE] [MIRROR] [BANK] [HEADER] [TILED])
#
# Adds one custom command per TIM or PNG image that cuts it into 32 x 32
# textures with timtex::timtex-tile, rerun whenever the image (or
# timtex-tile itself) changes. How many textures an image makes is known
# only when it is read, so each command's declared outputs are its manifest,
# <name>.tiles.json, written after all of its other files, and those of the
# others whose names are known now (previews, bank, header, Tiled files);
# <var> receives their paths, to be used as the DEPENDS of a target:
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
# TRANSPARENT  a TIM colour 0x0000 becomes transparent (--transparent).
# DITHER       dither the tiles that need more than 16 colours (--dither).
# PREVIEWS     also write <name>.preview.png, the image as the tiles show it.
# UNIQUE       write each distinct tile once, <name>-N.tex, with a map in the
#              manifest (-u).
# MIRROR       also reuse a tile's texture for its mirror images (-m; implies
#              UNIQUE).
# BANK         write all of an image's textures into <name>.bank instead of
#              a file each (--bank): then every output is declared.
# HEADER       also write <name>.h, the textures and the map as C arrays
#              (--header). Add its folder to a target's include directories
#              and the header to its sources, so that it is made first. Its
#              names come from <name> (timtex-tile(1) says how); each image
#              is a run of its own, so two whose names give the same C
#              identifier, such as level-1.png and level.1.png, are not
#              refused here: give them names apart.
# TILED        also write <name>.tmj, <name>.tsj and <name>.tileset.png, the
#              map and its tileset for the Tiled map editor (--tiled).
#
# A conversion prints nothing on success; on failure the build log shows
# timtex-tile's line with the path and the reason, the build fails, and no
# file of that image is left.
include("${CMAKE_CURRENT_LIST_DIR}/TimtexSources.cmake")

function(timtex_tile)
  cmake_parse_arguments(PARSE_ARGV 0 arg
                        "TRANSPARENT;DITHER;PREVIEWS;UNIQUE;MIRROR;BANK;HEADER;TILED"
                        "OUTPUT_VAR;OUTPUT_DIR" "SOURCES")
  _timtex_check_arguments(timtex_tile timtex-tile)
  set(options "")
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
  set(produces_HEADER ".h")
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

  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    _timtex_source_outputs(timtex_tile "${source}" "${outputDir}" out)
    set(input "${out_input}")
    set(relative "${out_relative}")
    set(name "${out_name}")
    set(stemDir "${out_folder}")
    set(produced "${stemDir}/${name}.tiles.json")
    foreach(suffix IN LISTS suffixes)
      list(APPEND produced "${stemDir}/${name}${suffix}")
    endforeach()
    add_custom_command(
      OUTPUT ${produced}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${stemDir}"
      COMMAND timtex::timtex-tile ${options} -o "${stemDir}" "${input}"
      DEPENDS "${input}" "$<TARGET_FILE:timtex::timtex-tile>"
      COMMENT "Tiling ${relative}"
      VERBATIM)
    list(APPEND outputs ${produced})
  endforeach()
  set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
endfunction()
