# Renders a man page and fails on any warning, checks that its .TH line
# names the project's version, that each .RS has its .RE and each .nf its
# .fi, nested in order (groff says nothing of one left open: the rest of
# the page is then indented, or not filled), and that its committed text
# rendering is current. Without groff the test reports itself skipped,
# after the check of the requests, which needs none.
file(STRINGS ${PAGE} requests REGEX "^\\.(RS|RE|nf|fi)( |$)")
set(open "")
foreach(request IN LISTS requests)
  string(SUBSTRING "${request}" 1 2 request)
  list(LENGTH open depth)
  set(last "")
  if(depth GREATER 0)
    list(GET open -1 last)
  endif()
  if(request STREQUAL "RS" OR (request STREQUAL "nf" AND NOT last STREQUAL "nf"))
    list(APPEND open ${request})
  elseif((request STREQUAL "RE" AND last STREQUAL "RS") OR
         (request STREQUAL "fi" AND last STREQUAL "nf"))
    list(POP_BACK open)
  else()
    message(FATAL_ERROR "${PAGE}: .${request} where the open requests are '${open}'")
  endif()
endforeach()
if(NOT open STREQUAL "")
  message(FATAL_ERROR "${PAGE} ends with '${open}' still open")
endif()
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
