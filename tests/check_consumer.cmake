# Installs timtex into a staging prefix, then configures and builds the CMake
# consumer example against it with the generator GENERATOR, checking that
# find_package(timtex) and timtex_convert():
#   - make the textures and previews, keeping each source's folder, so two
#     files of the same name in different folders both convert, and an
#     upper-case UPPER.TIM converts too;
#   - print no report on success;
#   - start two processes per file's step, the build tool's shell and the
#     program (counted under strace; without it the test says SKIPPED once
#     all the rest has passed);
#   - convert again only what changed;
#   - leave a texture that came out the same as it was, so that with Ninja
#     nothing that depends on it runs again, and with make it all runs
#     once, not in every build;
#   - make everything again after the textures folder is deleted;
#   - fail the build on a file that converted before and is now broken,
#     naming it, and leave neither its old texture nor its old preview.
# and that timtex_tile() cuts the image under art/ into the same tiles,
# manifest and preview as the installed timtex-tile, quietly, again only
# when it changes, and fails on a broken image without leaving its files;
# with PALETTE and CLUT, into the files of timtex-tile --palette --clut,
# again when the palette file changes;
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
# A step that uses a texture, and logs each run of it.
file(APPEND ${source}/CMakeLists.txt "
add_custom_command(OUTPUT used.stamp
  COMMAND \${CMAKE_COMMAND} -E echo used >> \${CMAKE_BINARY_DIR}/used.log
  COMMAND \${CMAKE_COMMAND} -E touch used.stamp
  DEPENDS \${CMAKE_BINARY_DIR}/textures/small.tex VERBATIM)
add_custom_target(uses ALL DEPENDS used.stamp)
add_dependencies(uses textures)
add_custom_command(OUTPUT tiled.stamp
  COMMAND \${CMAKE_COMMAND} -E echo used >> \${CMAKE_BINARY_DIR}/tiled.log
  COMMAND \${CMAKE_COMMAND} -E touch tiled.stamp
  DEPENDS \${CMAKE_BINARY_DIR}/art/scene.tiles.json VERBATIM)
add_custom_target(uses_tiles ALL DEPENDS tiled.stamp)
add_dependencies(uses_tiles tiles)
")
run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_PREFIX_PATH=${stage})
# The first build, of everything, traced: every process and program that
# each step starts, with -z only those that started.
find_program(STRACE strace)
if(STRACE)
  set(trace ${WORK}/steps.trace)
  # A sanitized build's leak check cannot run under ptrace; the traced
  # build does without it (every other run of the tools keeps it).
  set(options "$ENV{ASAN_OPTIONS}")
  if(options)
    string(APPEND options ":")
  endif()
  string(APPEND options "detect_leaks=0")
  run(${CMAKE_COMMAND} -E env "ASAN_OPTIONS=${options}"
      ${STRACE} -f -qq -z -s 65536 -e trace=execve,clone,clone3,fork,vfork -e signal=none -o ${trace}
      ${CMAKE_COMMAND} --build ${build})
else()
  run(${CMAKE_COMMAND} --build ${build})
endif()
if(log MATCHES "Id          ->|Clut size")
  message(FATAL_ERROR "a successful build printed timtex's report:\n${log}")
endif()
# Each file's steps, a conversion and a preview, and the tilings of the
# image and of the level: the build tool's shell and the program, nothing
# else.
if(STRACE)
  set(keys ${build}/textures ${build}/art art/scene ${build}/levels levels/level)
  foreach(name IN LISTS names)
    list(APPEND keys textures/${name}.)
  endforeach()
  list(JOIN keys " " keys)
  execute_process(COMMAND awk -v marker=${stage}/bin/ -v files=${keys}
                          -f ${CMAKE_CURRENT_LIST_DIR}/step_processes.awk ${trace}
                  RESULT_VARIABLE status OUTPUT_VARIABLE steps ERROR_VARIABLE steps)
  list(LENGTH names count)
  math(EXPR expected "2 * ${count} + 2")
  if(NOT status EQUAL 0 OR NOT steps MATCHES "\nsteps: ${expected}\n$")
    message(FATAL_ERROR "the steps, of which ${expected} should start 2 processes and 2 "
                        "programs each:\n${steps}")
  endif()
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
  file(GLOB madeTiles LIST_DIRECTORIES false RELATIVE ${expected} ${expected}/*)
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
  set(wanted level.bank level.map level.tiles.h level.tiles.json level.tileset.png level.tmj
      level.tsj)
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
# A deleted header makes the level again, with Ninja, where every file the
# step makes is its output. With make the files beside the manifest are not
# (each would cost a process in every build), so there only the image's
# change makes them again.
if(GENERATOR MATCHES "Ninja")
  file(REMOVE ${build}/levels/level.tiles.h)
  run(${CMAKE_COMMAND} --build ${build})
  if(NOT log MATCHES "Tiling levels/level.png" OR log MATCHES "Tiling art")
    message(FATAL_ERROR "a deleted header did not make the level, and only it, again:\n${log}")
  endif()
  expect_level()
endif()

# A build with nothing changed converts nothing. Then change one input:
# only it is converted again, and its texture is right.
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Converting|Rendering|Tiling")
  message(FATAL_ERROR "a build with nothing changed converted again:\n${log}")
endif()
string(TIMESTAMP now "%s" UTC)

# Makes `input` newer than its outputs (the other arguments), its bytes as
# they were. With Ninja, a minute ahead: Ninja logs when each step ran, so
# that an output it left older than its source is still up to date. make
# has only the files' times, and an output touched now would still be
# older than a source ahead of the clock: in the past, the outputs first.
# Sets `after`, the input's new time, with make.
function(touch_as_it_was input)
  if(GENERATOR MATCHES "Ninja")
    math(EXPR ahead "${now} + 60")
    execute_process(COMMAND touch -d @${ahead} ${input})
  else()
    math(EXPR before "${now} - 120")
    math(EXPR at "${now} - 60")
    execute_process(COMMAND touch -d @${before} ${ARGN})
    execute_process(COMMAND touch -d @${at} ${input})
    set(after ${at} PARENT_SCOPE)
  endif()
endfunction()

# small.tim touched, its bytes as they were: it is converted again, and
# timtex leaves its texture alone, time and all. Ninja, told by restat,
# then runs nothing that depends on the texture, its preview included;
# make cannot know, so the step touches the texture and the rest runs
# again. Either way the next build runs nothing.
touch_as_it_was(${source}/textures/small.tim ${build}/textures/small.tex)
file(STRINGS ${build}/used.log used)
file(TIMESTAMP ${build}/textures/small.tex madeAt "%s" UTC)
run(${CMAKE_COMMAND} --build ${build})
if(NOT log MATCHES "Converting textures/small.tim" OR log MATCHES "Converting textures/(checker|ui)")
  message(FATAL_ERROR "the build did not convert just the touched file:\n${log}")
endif()
file(TIMESTAMP ${build}/textures/small.tex leftAt "%s" UTC)
file(STRINGS ${build}/used.log usedNow)
if(GENERATOR MATCHES "Ninja")
  if(NOT leftAt STREQUAL madeAt OR NOT usedNow STREQUAL used OR log MATCHES "Rendering")
    message(FATAL_ERROR "the same texture was rewritten (${madeAt}, now ${leftAt}) or what "
                        "depends on it ran again (${used}, now ${usedNow}):\n${log}")
  endif()
elseif(leftAt LESS_EQUAL after OR NOT usedNow STREQUAL "${used};used")
  message(FATAL_ERROR "make: the texture was not touched (${leftAt}) or what depends on it did "
                      "not run once (${used}, now ${usedNow}):\n${log}")
endif()
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Converting|Rendering|Tiling|used")
  message(FATAL_ERROR "the build after converting to the same texture ran again:\n${log}")
endif()
file(STRINGS ${build}/used.log usedLater)
if(NOT usedLater STREQUAL usedNow)
  message(FATAL_ERROR "what depends on the texture ran again (${usedNow}, now ${usedLater})")
endif()
run(${stage}/bin/timtex ${source}/textures/small.tim ${WORK}/expected.tex)
expect_same(${build}/textures/small.tex ${WORK}/expected.tex)

# The same for timtex_tile(): scene.png touched, its pixels as they were,
# is tiled again and every file of it left alone, so that with Ninja what
# depends on its manifest does not run again; with make it runs once.
touch_as_it_was(${source}/art/scene.png ${build}/art/scene.tiles.json
                ${build}/art/scene.preview.png)
file(STRINGS ${build}/tiled.log tiled)
file(TIMESTAMP ${build}/art/scene.tiles.json madeAt "%s" UTC)
run(${CMAKE_COMMAND} --build ${build})
if(NOT log MATCHES "Tiling art/scene.png")
  message(FATAL_ERROR "the build did not tile the touched image:\n${log}")
endif()
file(TIMESTAMP ${build}/art/scene.tiles.json leftAt "%s" UTC)
file(STRINGS ${build}/tiled.log tiledNow)
if(GENERATOR MATCHES "Ninja")
  if(NOT leftAt STREQUAL madeAt OR NOT tiledNow STREQUAL tiled)
    message(FATAL_ERROR "the same manifest was rewritten (${madeAt}, now ${leftAt}) or what "
                        "depends on it ran again (${tiled}, now ${tiledNow}):\n${log}")
  endif()
elseif(NOT tiledNow STREQUAL "${tiled};used")
  message(FATAL_ERROR "make: what depends on the manifest did not run once (${tiled}, now "
                      "${tiledNow}):\n${log}")
endif()
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Converting|Rendering|Tiling|used")
  message(FATAL_ERROR "the build after tiling to the same files ran again:\n${log}")
endif()
expect_tiles(${WORK}/expected-tiles ${build}/art 8)

# A minute ahead, so that no file system's coarse clock hides the change.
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

# Two sources whose files could be each other's, a.png and a-1-0.png (a
# texture of a 64 x 64 a.png is a-1-0.tex), are refused when the project
# is configured, naming both, since each is tiled in a run of its own; so
# is a second source of one name, whatever the order.
foreach(pair "art/a.png;art/a-1-0.png" "art/b-2.png;art/b.png" "art/c.png;art/c.tim")
  set(clashing ${WORK}/clashing)
  file(REMOVE_RECURSE ${clashing})
  file(MAKE_DIRECTORY ${clashing}/art)
  list(GET pair 0 first)
  list(GET pair 1 second)
  file(COPY_FILE ${CONSUMER}/art/scene.png ${clashing}/${first})
  file(COPY_FILE ${CONSUMER}/art/scene.png ${clashing}/${second})
  file(WRITE ${clashing}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(clashing LANGUAGES NONE)\n"
       "find_package(timtex 1.1 REQUIRED)\n"
       "timtex_tile(OUTPUT_VAR tiles SOURCES art/other.png ${first} ${second})\n"
       "add_custom_target(tiles ALL DEPENDS \${tiles})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${clashing} -B ${clashing}/build -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${stage}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  if(status EQUAL 0 OR NOT said MATCHES "timtex_tile: ${first} and ${second} would write or remove the same files")
    message(FATAL_ERROR "sources ${first} and ${second} were not refused, naming both:\n${err}")
  endif()
endforeach()
# So are two such sources of two calls, whatever their options, a
# SHARED_PALETTES call's among them: every call's step is a run of its own.
foreach(pair "art/a.png;art/a-1-0.png UNIQUE" "art/c.tim;art/c.png BANK"
             "art/d-0.png;art/d.png art/e.png PALETTES 2 SHARED_PALETTES")
  set(clashing ${WORK}/clashing)
  file(REMOVE_RECURSE ${clashing})
  file(MAKE_DIRECTORY ${clashing}/art)
  list(GET pair 0 first)
  list(GET pair 1 call)
  string(REGEX MATCH "^[^ ]+" second "${call}")
  foreach(source ${first} ${second} art/e.png)
    file(COPY_FILE ${CONSUMER}/art/scene.png ${clashing}/${source})
  endforeach()
  file(WRITE ${clashing}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(clashing LANGUAGES NONE)\n"
       "find_package(timtex 1.1 REQUIRED)\n"
       "timtex_tile(OUTPUT_VAR tiles SOURCES ${first})\n"
       "timtex_tile(OUTPUT_VAR more SOURCES ${call})\n"
       "add_custom_target(tiles ALL DEPENDS \${tiles} \${more})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${clashing} -B ${clashing}/build -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${stage}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  if(status EQUAL 0 OR NOT said MATCHES "timtex_tile: ${first} and ${second} would write or remove the same files")
    message(FATAL_ERROR "sources ${first} and ${second} of two calls were not refused, naming both:\n${err}")
  endif()
endforeach()
# Names that no texture of the other has are not refused.
file(REMOVE_RECURSE ${clashing})
file(MAKE_DIRECTORY ${clashing}/art)
# Nor are two sources of one SHARED_PALETTES call, one run, where
# timtex-tile guards another input's files itself.
foreach(name a a-b a-1-c a-1-0-0 b-1 f f-1)
  file(COPY_FILE ${CONSUMER}/art/scene.png ${clashing}/art/${name}.png)
endforeach()
file(WRITE ${clashing}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(clashing LANGUAGES NONE)\n"
     "find_package(timtex 1.1 REQUIRED)\n"
     "timtex_tile(OUTPUT_VAR tiles SOURCES art/a.png art/a-b.png art/a-1-c.png art/a-1-0-0.png\n"
     "            art/b-1.png)\n"
     "timtex_tile(OUTPUT_VAR shared SOURCES art/f.png art/f-1.png PALETTES 2 SHARED_PALETTES)\n"
     "add_custom_target(tiles ALL DEPENDS \${tiles} \${shared})\n")
run(${CMAKE_COMMAND} -S ${clashing} -B ${clashing}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${stage})

# PALETTES and SHARED_PALETTES: one image through two palettes of its own;
# an image and a CLUT TIM in another folder through four palettes that
# they share, tiled in one step into the files the installed timtex-tile
# makes of them in one run; a change to either tiles both again.
set(budget ${WORK}/budget)
file(MAKE_DIRECTORY ${budget}/art/sub)
file(COPY_FILE ${CONSUMER}/art/scene.png ${budget}/art/scene.png)
file(COPY_FILE ${CONSUMER}/textures/checker.tim ${budget}/art/sub/checker.tim)
file(WRITE ${budget}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(budget LANGUAGES NONE)\n"
     "find_package(timtex 1.1 REQUIRED)\n"
     "timtex_tile(OUTPUT_VAR own SOURCES art/scene.png PALETTES 2 OUTPUT_DIR own)\n"
     "timtex_tile(OUTPUT_VAR shared SOURCES art/scene.png art/sub/checker.tim PALETTES 4\n"
     "            SHARED_PALETTES BANK HEADER OUTPUT_DIR shared)\n"
     "add_custom_target(tiles ALL DEPENDS \${own} \${shared})\n")
run(${CMAKE_COMMAND} -S ${budget} -B ${budget}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${budget}/build)
file(MAKE_DIRECTORY ${WORK}/expected-own)
run(${stage}/bin/timtex-tile --palettes 2 -o ${WORK}/expected-own ${budget}/art/scene.png)
expect_tiles(${WORK}/expected-own ${budget}/build/own/art 7)
file(MAKE_DIRECTORY ${WORK}/expected-shared)
execute_process(COMMAND ${stage}/bin/timtex-tile --palettes 4 --shared-palettes --bank --header
                        --parents -o ${WORK}/expected-shared art/scene.png art/sub/checker.tim
                WORKING_DIRECTORY ${budget} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "timtex-tile --shared-palettes failed: ${err}")
endif()
expect_tiles(${WORK}/expected-shared/art ${budget}/build/shared/art 3)
expect_tiles(${WORK}/expected-shared/art/sub ${budget}/build/shared/art/sub 3)
check_manifests_in(${budget}/build/shared/art)
execute_process(COMMAND touch -d @${ahead} ${budget}/art/sub/checker.tim)
run(${CMAKE_COMMAND} --build ${budget}/build)
if(NOT log MATCHES "Tiling 2 images with shared palettes" OR log MATCHES "Tiling art/scene.png")
  message(FATAL_ERROR "a changed image did not tile the images that share its palettes, "
                      "and only them, again:\n${log}")
endif()

if(NOT STRACE)
  message("SKIPPED: the processes of each step are counted with strace, which is missing "
          "(Debian: strace)")
endif()
