# Installs timtex into a staging prefix, then configures and builds the CMake
# consumer example against it with the generator GENERATOR, checking that
# find_package(timtex) and timtex_convert():
#   - make the textures and previews, keeping each source's folder, so two
#     files of the same name in different folders both convert;
#   - print no report on success;
#   - convert again only what changed;
#   - fail the build on a broken file, naming it, and leave no texture of it;
# and that timtex_tile() cuts the image under art/ into the same tiles,
# manifest and preview as the installed timtex-tile, quietly, again only
# when it changes, and fails on a broken image without leaving its files.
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
run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${build})
if(log MATCHES "Id          ->|Clut size")
  message(FATAL_ERROR "a successful build printed timtex's report:\n${log}")
endif()

# The textures are what the installed tool makes of the same files.
foreach(name checker small ui/small)
  run(${stage}/bin/timtex ${source}/textures/${name}.tim ${WORK}/expected.tex)
  expect_same(${build}/textures/${name}.tex ${WORK}/expected.tex)
  run(${stage}/bin/timtex-preview ${WORK}/expected.tex ${WORK}/expected.png)
  expect_same(${build}/textures/${name}.png ${WORK}/expected.png)
endforeach()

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

# A broken file fails the build, which names it and shows why; an old
# texture of it does not survive.
file(WRITE ${build}/textures/broken.tex "old")
execute_process(COMMAND touch -t 200001010000 ${build}/textures/broken.tex)  # from long ago
file(WRITE ${source}/textures/broken.tim "not a TIM file")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(status EQUAL 0)
  message(FATAL_ERROR "a broken TIM file did not fail the build:\n${log}")
endif()
if(NOT log MATCHES "cannot convert [^\n]*/textures/broken\\.tim\n[^\n]*Invalid Tim ID")
  message(FATAL_ERROR "the failed build does not name the file and its message:\n${log}")
endif()
if(EXISTS ${build}/textures/broken.tex)
  message(FATAL_ERROR "a failed conversion left broken.tex behind")
endif()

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
