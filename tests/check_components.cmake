# find_package(timtex COMPONENTS ...) against staged installs:
#   - of TIMTEX_BUILD, which has timtex-preview: the components timtex and
#     preview are found, and an unknown one fails, naming it;
#   - of a fresh build of SOURCE with -DTIMTEX_PREVIEW=OFF: requiring
#     preview fails, saying that this timtex was built without it, while
#     timtex alone is still found;
#   - not of TIMTEX_BUILD itself, when the build folder is on PATH.
# NINJA builds the fresh tree and configures the projects; WORK is a folder
# of the test's own.
if(NOT NINJA)
  message("SKIPPED: needs Ninja (Debian: ninja-build)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}")
  endif()
endfunction()

# A project that requires the components WANT and reports what it found.
file(WRITE ${WORK}/user/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.25)
project(user LANGUAGES NONE)
find_package(timtex REQUIRED COMPONENTS ${WANT})
foreach(component IN LISTS WANT)
  if(NOT timtex_${component}_FOUND)
    message(FATAL_ERROR "timtex_${component}_FOUND is not true")
  endif()
endforeach()
if(preview IN_LIST WANT AND NOT TARGET timtex::timtex-preview)
  message(FATAL_ERROR "preview was found without timtex::timtex-preview")
endif()
]])
# find_with(<stage> <components> <result> <log>)
function(find_with stage components result log)
  string(MAKE_C_IDENTIFIER "${stage}${components}" id)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/user -B ${WORK}/user-${id} -G Ninja
                          -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_PREFIX_PATH=${WORK}/${stage}
                          "-DWANT=${components}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${status} PARENT_SCOPE)
  set(${log} "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${TIMTEX_BUILD} --prefix ${WORK}/full)
find_with(full "timtex;preview" status log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "COMPONENTS timtex preview is not found in a full install:\n${log}")
endif()
find_with(full "bogus" status log)
string(REGEX REPLACE "[ \n]+" " " log "${log}")
if(status EQUAL 0 OR NOT log MATCHES "there is no component bogus")
  message(FATAL_ERROR "COMPONENTS bogus did not fail naming it (${status}):\n${log}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/lean-build -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTIMTEX_PREVIEW=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/lean-build)
run(${CMAKE_COMMAND} --install ${WORK}/lean-build --prefix ${WORK}/lean)
find_with(lean "preview" status log)
string(REGEX REPLACE "[ \n]+" " " log "${log}")
if(status EQUAL 0 OR NOT log MATCHES
   "timtex: component preview is not installed \\(this timtex was built without timtex-preview\\)")
  message(FATAL_ERROR "COMPONENTS preview without timtex-preview did not fail saying so (${status}):\n${log}")
endif()
find_with(lean "timtex" status log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "COMPONENTS timtex is not found in an install without timtex-preview:\n${log}")
endif()

# A build tree is not a package: with the build folder, where the tools are,
# on PATH, find_package(timtex) must not take the build tree's unfinished
# package files for an install (they work only once installed).
file(WRITE ${WORK}/path-user/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.25)
project(path_user LANGUAGES NONE)
find_package(timtex QUIET)
message("timtex_DIR=${timtex_DIR}")
]])
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${TIMTEX_BUILD}:$ENV{PATH}"
                        ${CMAKE_COMMAND} -S ${WORK}/path-user -B ${WORK}/path-user-build -G Ninja
                        -DCMAKE_MAKE_PROGRAM=${NINJA}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
string(FIND "${log}" "timtex_DIR=${TIMTEX_BUILD}" inBuild)
if(NOT status EQUAL 0 OR NOT inBuild EQUAL -1)
  message(FATAL_ERROR "with the build folder on PATH, find_package(timtex) used the build tree "
                      "(${status}):\n${log}")
endif()
