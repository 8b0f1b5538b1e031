# Rebuilds a committed sample with its generator and compares the two.
#   -DGENERATOR=make_sample -DCOMMITTED=file.tim -DOUTPUT=file.tim [-DSIDE=n]
execute_process(COMMAND ${GENERATOR} ${OUTPUT} ${SIDE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${OUTPUT}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from what `${GENERATOR} ${OUTPUT} ${SIDE}` writes; "
                      "if the generator changed on purpose, copy ${OUTPUT} over it")
endif()
