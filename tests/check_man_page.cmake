# Renders a man page and fails on any warning, checks that its .TH line
# names the project's version and that its committed text rendering is
# current. Without groff the test reports itself skipped.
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
# The page's committed text rendering, for readers who have no man, is what
# groff makes of the page now.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
file(READ ${PAGE}.txt committed)
if(NOT status EQUAL 0 OR NOT rendered STREQUAL committed)
  message(FATAL_ERROR "${PAGE}.txt is not the page's rendering; regenerate it with\n"
                      "  groff -man -Tascii -P-cbou ${PAGE} > ${PAGE}.txt")
endif()
