# The README's timtex-tile pictures are what the tools make now: the source
# picture is its generator's output (and so is the CMake consumer's copy),
# and the preview is what timtex-tile makes of it at scale 4; its manifest
# is valid against the schema.
include(${CMAKE_CURRENT_LIST_DIR}/schema_check.cmake)
execute_process(COMMAND ${GENERATOR} ${WORK}/tile-source.png RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
foreach(committed ${SOURCE_PICTURE} ${CONSUMER_PICTURE})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${committed} ${WORK}/tile-source.png
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${committed} differs from what ${GENERATOR} writes now "
                        "(${WORK}/tile-source.png); if the change is meant, copy it over")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/tile-out)
file(MAKE_DIRECTORY ${WORK}/tile-out)
execute_process(COMMAND ${TILE} --preview --scale 4 -o ${WORK}/tile-out ${WORK}/tile-source.png
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "timtex-tile failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREVIEW_PICTURE}
                        ${WORK}/tile-out/tile-source.preview.png RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${PREVIEW_PICTURE} differs from the preview timtex-tile makes now "
                      "(${WORK}/tile-out/tile-source.preview.png); if the change is meant, copy it over")
endif()
check_manifests_in(${WORK}/tile-out)
