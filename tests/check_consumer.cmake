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
# with PALETTE and CLUT, into the files of timtex-tile --palette --clut,
# again when the palette file changes.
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

# Every file the installed timtex-tile made in <expected>, at least <least>
# of them, is in <built>, the same.
function(expect_tiles expected built least)
  file(GLOB madeTiles RELATIVE ${expected} ${expected}/*)
  list(LENGTH madeTiles count)
  if(count LESS least)
    message(FATAL_ERROR "timtex-tile made only ${madeTiles} in ${expected}")
  endif()
  foreach(name IN LISTS madeTiles)
    expect_same(${built}/${name} ${expected}/${name})
  endforeach()
endfunction()

# The tiled image: the very files the installed timtex-tile makes of it.
file(MAKE_DIRECTORY ${WORK}/expected-tiles)
run(${stage}/bin/timtex-tile --preview -o ${WORK}/expected-tiles ${source}/art/scene.png)
expect_tiles(${WORK}/expected-tiles ${build}/art 8)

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

# PALETTE and CLUT, in a project of their own: the image and a CLUT TIM get
# the palette of a TIM and CLUT row 0, as the installed timtex-tile gives
# them, and a change to the palette file tiles both again.
set(paletted ${WORK}/paletted)
file(MAKE_DIRECTORY ${paletted}/art)
file(COPY_FILE ${CONSUMER}/art/scene.png ${paletted}/art/scene.png)
file(COPY_FILE ${CONSUMER}/textures/checker.tim ${paletted}/art/checker.tim)
file(COPY_FILE ${CONSUMER}/textures/small.tim ${paletted}/game.tim)
file(WRITE ${paletted}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(paletted LANGUAGES NONE)\n"
     "find_package(timtex 1.1 REQUIRED)\n"
     "timtex_tile(OUTPUT_VAR tiles SOURCES art/scene.png art/checker.tim PALETTE game.tim CLUT 0)\n"
     "add_custom_target(tiles ALL DEPENDS \${tiles})\n")
run(${CMAKE_COMMAND} -S ${paletted} -B ${paletted}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${paletted}/build)
file(MAKE_DIRECTORY ${WORK}/expected-paletted)
run(${stage}/bin/timtex-tile --palette ${paletted}/game.tim --clut 0 -o ${WORK}/expected-paletted
    ${paletted}/art/scene.png ${paletted}/art/checker.tim)
expect_tiles(${WORK}/expected-paletted ${paletted}/build/art 9)
string(TIMESTAMP now "%s" UTC)
math(EXPR ahead "${now} + 120")
execute_process(COMMAND touch -d @${ahead} ${paletted}/game.tim)
run(${CMAKE_COMMAND} --build ${paletted}/build)
if(NOT log MATCHES "Tiling art/scene.png" OR NOT log MATCHES "Tiling art/checker.tim")
  message(FATAL_ERROR "a changed palette file did not tile the images again:\n${log}")
endif()
