# Runs the README's "Convert a folder" recipe, as written, with TIMTEX on
# PATH, on a folder holding
#   - a good file in a subfolder whose name has a space,
#   - UPPER.TIM, whose extension is upper-case,
#   - refused.tim, which converted before and is refused now (a direct-colour
#     image), with the texture it had then,
# and checks the textures byte for byte against what timtex makes, that the
# old texture is gone, and the recipe's exit status and message. Then runs
# it on a folder with no TIM file, which must succeed, print nothing and
# make nothing.
# README is the README, SAMPLES two TIM files that convert, WORK a folder of
# the test's own.
include(${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake)
readme_sh_block(${README} "Convert a folder" recipe)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin ${WORK}/expected "${WORK}/assets/sub dir")
file(CREATE_LINK ${TIMTEX} ${WORK}/bin/timtex SYMBOLIC)
list(GET SAMPLES 0 good)
list(GET SAMPLES 1 upper)
file(COPY_FILE ${good} "${WORK}/assets/sub dir/good.tim")
file(COPY_FILE ${upper} ${WORK}/assets/UPPER.TIM)
run(${TIMTEX} ${good} ${WORK}/expected/good.tex)
run(${TIMTEX} ${upper} ${WORK}/expected/UPPER.tex)
# refused.tim converted once; now it is a 15-bit direct-colour image, which
# timtex refuses before it opens the output, so the old texture stays unless
# the recipe removes it.
run(${TIMTEX} ${good} ${WORK}/assets/refused.tex)
execute_process(COMMAND sh -c [[printf '\020\0\0\0\002\0\0\0\016\0\0\0\0\0\0\0\001\0\001\0\377\177' >refused.tim]]
                WORKING_DIRECTORY ${WORK}/assets)

execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/bin:$ENV{PATH}" sh -c "${recipe}"
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(NOT status EQUAL 123)
  string(APPEND problems "the recipe exited ${status}, not 123 (xargs: a file failed)\n")
endif()
if(NOT out STREQUAL "assets/refused.tim: Cannot convert texture: pixel mode is not 4-bit or 8-bit CLUT\n")
  string(APPEND problems "the recipe did not name the refused file with its message alone:\n${out}\n")
endif()
if(err)
  string(APPEND problems "the recipe printed on standard error:\n${err}\n")
endif()
foreach(texture "sub dir/good" UPPER)
  get_filename_component(name "${texture}" NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/assets/${texture}.tex"
                          ${WORK}/expected/${name}.tex RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    string(APPEND problems "assets/${texture}.tex is missing or not what timtex makes\n")
  endif()
endforeach()
if(EXISTS ${WORK}/assets/refused.tex)
  string(APPEND problems "the old texture of the refused file is still there\n")
endif()
file(GLOB_RECURSE made RELATIVE ${WORK}/assets ${WORK}/assets/*)
list(SORT made)
if(NOT made STREQUAL "UPPER.TIM;UPPER.tex;refused.tim;sub dir/good.tex;sub dir/good.tim")
  string(APPEND problems "assets/ holds ${made}\n")
endif()

# A folder with no TIM file: nothing to convert is not a failure.
file(MAKE_DIRECTORY ${WORK}/none/assets/sub)
file(WRITE ${WORK}/none/assets/notes.txt "not a TIM file\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/bin:$ENV{PATH}" sh -c "${recipe}"
                WORKING_DIRECTORY ${WORK}/none RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(APPEND problems "on a folder with no TIM file the recipe exited ${status}, not 0\n")
endif()
if(out OR err)
  string(APPEND problems "on a folder with no TIM file the recipe printed:\n${out}${err}\n")
endif()
file(GLOB_RECURSE made RELATIVE ${WORK}/none ${WORK}/none/*)
if(NOT made STREQUAL "assets/notes.txt")
  string(APPEND problems "on a folder with no TIM file the recipe left ${made}\n")
endif()

if(problems)
  message(FATAL_ERROR "the README's recipe:\n${recipe}\n${problems}")
endif()
