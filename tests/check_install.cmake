# Runs the README's "Install" commands as they are written, into a staging
# folder instead of /usr/local:
#   - builds a fresh tree the way `scripts/workflow demo` does (the demo
#     workflow's configure preset, then its build preset's targets);
#   - runs the block's `cmake --install` line, without its `sudo`, from a
#     folder whose build/demo is that tree, with DESTDIR set to the stage;
#   - checks that every installed man page renders (man -l, else groff),
#     that the block's `man timtex` finds the page, that the installed tools
#     run, and that a project doing find_package(timtex REQUIRED) configures
#     against the stage.
# SOURCE is the project's source folder, WORK a folder of the test's own.
find_program(NINJA ninja)
find_program(MAN man)
find_program(GROFF groff)
find_program(GZIP gzip)
if(NOT NINJA)
  message("SKIPPED: the demo preset builds with Ninja (Debian: ninja-build)")
  return()
endif()
if(NOT MAN AND NOT GROFF)
  message("SKIPPED: rendering the man pages needs man or groff (Debian: man-db or groff-base)")
  return()
endif()

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIR" "")
  if(NOT arg_DIR)
    set(arg_DIR ${WORK})
  endif()
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${arg_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${arg_UNPARSED_ARGUMENTS}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The first sh block under "## Install".
include(${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake)
readme_sh_block(${SOURCE}/README.md Install block)
string(REPLACE "\n" ";" lines "${block}")
set(install_line "")
set(man_line "")
set(builds_demo FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^scripts/workflow demo( |$)")
    set(builds_demo TRUE)
  elseif(line MATCHES "^(sudo +)?(cmake --install .*)$")
    set(install_line "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^man ")
    set(man_line "${line}")
  endif()
endforeach()
if(NOT builds_demo OR NOT install_line OR NOT man_line)
  message(FATAL_ERROR "the Install block is not `scripts/workflow demo`, `cmake --install ...`, "
                      "`man ...` any more; update this test:\n${lines}")
endif()

# What `scripts/workflow demo` runs: the demo workflow's configure and build
# steps, read from the presets.
file(READ ${SOURCE}/CMakePresets.json presets)
function(preset_named kind name out)
  string(JSON count LENGTH "${presets}" ${kind})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON preset GET "${presets}" ${kind} ${i})
    string(JSON preset_name GET "${preset}" name)
    if(preset_name STREQUAL name)
      set(${out} "${preset}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "CMakePresets.json has no ${kind} entry named ${name}")
endfunction()
preset_named(workflowPresets demo workflow)
string(JSON steps LENGTH "${workflow}" steps)
math(EXPR last "${steps} - 1")
foreach(i RANGE ${last})
  string(JSON type GET "${workflow}" steps ${i} type)
  string(JSON name GET "${workflow}" steps ${i} name)
  set(${type}_preset ${name})
endforeach()
preset_named(buildPresets ${build_preset} build)
set(targets "")
string(JSON count ERROR_VARIABLE none LENGTH "${build}" targets)
if(NOT none)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON target GET "${build}" targets ${i})
    list(APPEND targets ${target})
  endforeach()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(tree ${WORK}/build/demo)
set(stage ${WORK}/stage)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${tree} --preset ${configure_preset})
if(targets)
  run(${CMAKE_COMMAND} --build ${tree} --target ${targets})
else()
  run(${CMAKE_COMMAND} --build ${tree})
endif()

# The block's install line, as written, with the stage as DESTDIR.
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} sh -c "${install_line}")
file(STRINGS ${tree}/CMakeCache.txt prefix REGEX "^CMAKE_INSTALL_PREFIX:")
string(REGEX REPLACE "^[^=]*=" "" prefix "${prefix}")
set(prefix ${stage}${prefix})

foreach(file bin/timtex bin/timtex-preview share/doc/timtex/README.md share/doc/timtex/format.md
             share/doc/timtex/tiles.schema.json share/cmake/timtex/timtexConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

# Every program's man page is installed and renders.
foreach(program timtex timtex-preview)
  file(GLOB page ${prefix}/share/man/man1/${program}.1 ${prefix}/share/man/man1/${program}.1.gz)
  if(NOT page)
    message(FATAL_ERROR "the install lacks the man page of ${program}")
  endif()
  if(MAN)
    run(${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN} -P cat -l ${page})
    set(rendered "${out}")
  elseif(page MATCHES "\\.gz$")
    execute_process(COMMAND ${GZIP} -dc ${page} COMMAND ${GROFF} -man -Tascii -P-cbou
                    OUTPUT_VARIABLE rendered ERROR_VARIABLE err)
  else()
    run(${GROFF} -man -Tascii -P-cbou ${page})
    set(rendered "${out}")
  endif()
  if(NOT rendered MATCHES "NAME[ \n]+${program} " OR err MATCHES "warning|error")
    message(FATAL_ERROR "${page} does not render:\n${rendered}${err}")
  endif()
endforeach()
if(MAN)
  run(${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man MANWIDTH=80 MANPAGER=cat PAGER=cat
      sh -c "${man_line}")
  if(NOT out MATCHES "NAME[ \n]+timtex ")
    message(FATAL_ERROR "`${man_line}` does not show the installed page:\n${out}${err}")
  endif()
endif()

# The installed tools run: timtex makes what the demo made of the sample.
run(${prefix}/bin/timtex ${SOURCE}/examples/sample.tim ${WORK}/sample.tex)
run(${CMAKE_COMMAND} -E compare_files ${WORK}/sample.tex ${tree}/sample.tex)
run(${prefix}/bin/timtex-preview --version)
if(NOT out MATCHES "[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "timtex-preview --version printed no version:\n${out}${err}")
endif()

# Another project finds the installed CMake package.
file(WRITE ${WORK}/user/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.25)
project(user LANGUAGES NONE)
find_package(timtex REQUIRED)
if(NOT TARGET timtex::timtex OR NOT COMMAND timtex_convert)
  message(FATAL_ERROR "find_package(timtex) gave no timtex::timtex or timtex_convert()")
endif()
]])
run(${CMAKE_COMMAND} -S ${WORK}/user -B ${WORK}/user-build -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
    -DCMAKE_PREFIX_PATH=${prefix})
