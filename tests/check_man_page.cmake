# Renders a man page and fails on any warning, and checks that its .TH line
# names the project's version. Without groff the test reports itself skipped.
if(NOT GROFF)
  message("SKIPPED: groff is not installed (Debian: groff-base)")
  return()
endif()
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff reports on ${PAGE} (exit ${status}):\n${warnings}")
endif()
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"timtex ${VERSION}\"")
  message(FATAL_ERROR "${PAGE} says ${title}, but the project's version is ${VERSION}")
endif()
