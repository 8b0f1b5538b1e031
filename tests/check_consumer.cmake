# Installs timtex into a staging prefix, then configures and builds the CMake
# consumer example against it with the generator GENERATOR, checking that
# find_package(timtex) and timtex_convert():
#   - make the textures and previews, keeping each source's folder, so two
#     files of the same name in different folders both convert, and an
#     upper-case UPPER.TIM converts too;
#   - print no report on success;
#   - convert again only what changed;
#   - make everything again after the textures folder is deleted;
#   - fail the build on a file that converted before and is now broken,
#     naming it, and leave neither its old texture nor its old preview.
# and that timtex_tile() cuts the image under art/ into the same tiles,
# manifest and preview as the installed timtex-tile, quietly, again only
# when it changes, and fails on a broken image without leaving its files;
# and makes the level under levels/ with MIRROR BANK HEADER TILED into the
# very files of timtex-tile -m --bank --header --tiled, and only those,
# every one a declared output, so that deleting one makes it again.
include(${CMAKE_CURRENT_LIST_DIR}/schema_check.cmake)
if(NOT MAKE_PROGRAM)
  message("SKIPPED: no build program for ${GENERATOR} (Debian: ninja-build or make)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(stage ${WORK}/stage)
set(source ${WORK}/source)
set(build ${WORK}/build)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}")
  endif()
  set(log "${out}" PARENT_SCOPE)
endfunction()

function(expect_same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${a} differs from ${b}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${TIMTEX_BUILD} --prefix ${stage})
foreach(installed ${INSTALLED})
  if(NOT EXISTS ${stage}/${installed})
    message(FATAL_ERROR "the install lacks ${installed}")
  endif()
endforeach()

# Work on a copy, so that touching its TIM files leaves the source tree
# alone; a second small.tim in a subfolder shares its name with the first.
file(COPY ${CONSUMER}/ DESTINATION ${source})
file(COPY ${source}/textures/checker.tim DESTINATION ${source}/textures/ui)
file(RENAME ${source}/textures/ui/checker.tim ${source}/textures/ui/small.tim)
file(COPY_FILE ${source}/textures/checker.tim ${source}/textures/UPPER.TIM)
set(names checker small ui/small UPPER)
run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Id          ->|Clut size")
  message(FATAL_ERROR "a successful build printed timtex's report:\n${log}")
endif()

# The textures are what the installed tool makes of the same files.
function(expect_textures)
  foreach(name IN LISTS names)
    file(GLOB tim ${source}/textures/${name}.tim ${source}/textures/${name}.TIM)
    run(${stage}/bin/timtex ${tim} ${WORK}/expected.tex)
    expect_same(${build}/textures/${name}.tex ${WORK}/expected.tex)
    run(${stage}/bin/timtex-preview ${WORK}/expected.tex ${WORK}/expected.png)
    expect_same(${build}/textures/${name}.png ${WORK}/expected.png)
  endforeach()
endfunction()
expect_textures()

# The tiled image: the very files the installed timtex-tile makes of it.
file(MAKE_DIRECTORY ${WORK}/expected-tiles)
run(${stage}/bin/timtex-tile --preview -o ${WORK}/expected-tiles ${source}/art/scene.png)
file(GLOB madeTiles RELATIVE ${WORK}/expected-tiles ${WORK}/expected-tiles/*)
list(LENGTH madeTiles count)
if(count LESS 8)
  message(FATAL_ERROR "timtex-tile made only ${madeTiles} of art/scene.png")
endif()
foreach(name IN LISTS madeTiles)
  expect_same(${build}/art/${name} ${WORK}/expected-tiles/${name})
endforeach()

# The level: a bank, a header and the Tiled files, no texture files.
function(expect_level)
  file(REMOVE_RECURSE ${WORK}/expected-level)
  file(MAKE_DIRECTORY ${WORK}/expected-level)
  run(${stage}/bin/timtex-tile -m --bank --header --tiled -o ${WORK}/expected-level
      ${source}/levels/level.png)
  file(GLOB made RELATIVE ${WORK}/expected-level ${WORK}/expected-level/*)
  file(GLOB built RELATIVE ${build}/levels ${build}/levels/*)
  list(SORT made)
  list(SORT built)
  set(wanted level.bank level.h level.tiles.json level.tileset.png level.tmj level.tsj)
  if(NOT made STREQUAL wanted OR NOT built STREQUAL wanted)
    message(FATAL_ERROR "the level made ${built} in the build, ${made} by hand, not ${wanted}")
  endif()
  foreach(name IN LISTS made)
    expect_same(${build}/levels/${name} ${WORK}/expected-level/${name})
  endforeach()
endfunction()
expect_level()
check_manifests_in(${build}/art)
check_manifests_in(${build}/levels)
file(REMOVE ${build}/levels/level.h)
run(${CMAKE_COMMAND} --build ${build})
if(NOT log MATCHES "Tiling levels/level.png" OR log MATCHES "Tiling art")
  message(FATAL_ERROR "a deleted header did not make the level, and only it, again:\n${log}")
endif()
expect_level()

# A build with nothing changed converts nothing. Then change one input:
# only it is converted again, and its texture is right.
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Converting|Rendering|Tiling")
  message(FATAL_ERROR "a build with nothing changed converted again:\n${log}")
endif()
# A minute ahead, so that no file system's coarse clock hides the change.
string(TIMESTAMP now "%s" UTC)
math(EXPR ahead "${now} + 60")
execute_process(COMMAND touch -d @${ahead} ${source}/textures/checker.tim)
run(${CMAKE_COMMAND} --build ${build})
if(NOT log MATCHES "Converting textures/checker.tim" OR log MATCHES "Converting textures/(ui/)?small"
   OR log MATCHES "Tiling")
  message(FATAL_ERROR "the build did not convert just the changed file:\n${log}")
endif()
run(${stage}/bin/timtex ${source}/textures/checker.tim ${WORK}/expected.tex)
expect_same(${build}/textures/checker.tex ${WORK}/expected.tex)

# With the output folder deleted, the next build makes it and everything in
# it again (make, unlike Ninja, makes no folder for a rule's output).
file(REMOVE_RECURSE ${build}/textures)
run(${CMAKE_COMMAND} --build ${build})
expect_textures()

# A file that converted is broken now: the build fails, naming it and
# showing why, and neither its old texture nor its old preview survives.
file(COPY_FILE ${source}/textures/small.tim ${source}/textures/broken.tim)
run(${CMAKE_COMMAND} --build ${build})
if(NOT EXISTS ${build}/textures/broken.tex OR NOT EXISTS ${build}/textures/broken.png)
  message(FATAL_ERROR "broken.tim, still good, made no texture and preview:\n${log}")
endif()
file(WRITE ${source}/textures/broken.tim "not a TIM file")
math(EXPR later "${ahead} + 60")
execute_process(COMMAND touch -d @${later} ${source}/textures/broken.tim)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(status EQUAL 0)
  message(FATAL_ERROR "a broken TIM file did not fail the build:\n${log}")
endif()
if(NOT log MATCHES "cannot convert [^\n]*/textures/broken\\.tim\n[^\n]*Invalid Tim ID")
  message(FATAL_ERROR "the failed build does not name the file and its message:\n${log}")
endif()
foreach(left broken.tex broken.png)
  if(EXISTS ${build}/textures/${left})
    message(FATAL_ERROR "a failed conversion left ${left} behind")
  endif()
endforeach()

# A broken image fails the build with timtex-tile's line, and leaves none
# of its files.
file(REMOVE ${source}/textures/broken.tim)
file(WRITE ${source}/art/broken.png "not an image")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(status EQUAL 0)
  message(FATAL_ERROR "a broken image did not fail the build:\n${log}")
endif()
if(NOT log MATCHES "timtex-tile: [^\n]*/art/broken\\.png: not a TIM or PNG image")
  message(FATAL_ERROR "the failed build does not name the image and the reason:\n${log}")
endif()
file(GLOB left ${build}/art/broken* ${build}/art/.broken*)
if(left)
  message(FATAL_ERROR "a failed tiling left ${left} behind")
endif()
