# Converts the bundled sample with timtex, renders it with timtex-preview at
# scale 8, and compares the result with the picture the README shows.
execute_process(COMMAND ${TIMTEX} ${SAMPLE} ${WORK}/sample.tex RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "timtex failed on ${SAMPLE}: ${status}")
endif()
execute_process(COMMAND ${PREVIEW} --scale 8 ${WORK}/sample.tex ${WORK}/sample.png
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "timtex-preview failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${WORK}/sample.png
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the sample rendered now (${WORK}/sample.png); "
                      "if the change is meant, copy it over")
endif()
