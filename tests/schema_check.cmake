# check_manifests_in(<folder>): every manifest in <folder> is valid against
# the schema, checked by tests/check_manifests.py with PYTHON (python3 with
# python3-jsonschema) and SCHEMA (docs/tiles.schema.json), as the
# end-to-end tests' manifests are; nothing is checked without PYTHON.
function(check_manifests_in folder)
  if(NOT PYTHON)
    return()
  endif()
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_manifests.py
                          ${SCHEMA} ${folder} 0
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "manifests in ${folder} are not valid against ${SCHEMA}:\n${out}")
  endif()
  if(out MATCHES "SKIPPED:")
    message("${out}")
  endif()
endfunction()
