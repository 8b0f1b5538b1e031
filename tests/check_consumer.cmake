# Installs timtex into a staging prefix, then configures and builds the CMake
# consumer example against it, checking that find_package(timtex) and
# timtex_convert() produce the textures and convert again only what changed.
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
endfunction()

function(expect_same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${a} differs from ${b}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${TIMTEX_BUILD} --prefix ${stage})
foreach(installed bin/timtex share/man/man1/timtex.1 share/doc/timtex/README.md
                  share/doc/timtex/format.md)
  if(NOT EXISTS ${stage}/${installed})
    message(FATAL_ERROR "the install lacks ${installed}")
  endif()
endforeach()

# Work on a copy, so that touching its TIM files leaves the source tree alone.
file(COPY ${CONSUMER}/ DESTINATION ${source})
run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${build})

# The textures are what the installed tool makes of the same files.
foreach(name checker small)
  run(${stage}/bin/timtex ${source}/textures/${name}.tim ${WORK}/${name}.expected)
  expect_same(${build}/${name}.tex ${WORK}/${name}.expected)
endforeach()

# Spoil both outputs; they are now newer than their inputs, so a build leaves
# them alone. Then change one input: only its texture is converted again.
file(WRITE ${build}/checker.tex "stale")
file(WRITE ${build}/small.tex "stale")
run(${CMAKE_COMMAND} --build ${build})
file(READ ${build}/checker.tex checker)
if(NOT checker STREQUAL "stale")
  message(FATAL_ERROR "checker.tex was converted again though checker.tim did not change")
endif()
file(TOUCH ${source}/textures/checker.tim)
run(${CMAKE_COMMAND} --build ${build})
expect_same(${build}/checker.tex ${WORK}/checker.expected)
file(READ ${build}/small.tex small)
if(NOT small STREQUAL "stale")
  message(FATAL_ERROR "small.tex was converted again though small.tim did not change")
endif()
