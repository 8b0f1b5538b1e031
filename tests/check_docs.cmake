# The facts that the documents repeat, checked against their one home:
#   - every message timtex prints (its Fail calls in src/) is in its man
#     page, rendered ("%s" shown as "path");
#   - every Debian package that scripts/workflow installs is named in
#     HACKING.md's requirements.
# Without groff the man page part is skipped; the rest still runs.
file(GLOB_RECURSE sources ${SOURCE}/src/*.cpp)
set(messages "")
foreach(source IN LISTS sources)
  file(READ ${source} code)
  string(REGEX MATCHALL "Fail\\([ \n]*\"[^\"]*\\\\n\"" calls "${code}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^Fail\\([ \n]*\"(.*)\\\\n\"$" "\\1" message "${call}")
    list(APPEND messages "${message}")
  endforeach()
endforeach()
list(LENGTH messages count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} messages in ${SOURCE}/src; has Fail changed its form?")
endif()

file(READ ${SOURCE}/HACKING.md hacking)
set(manual "")
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE}/docs/timtex.1
                  OUTPUT_VARIABLE manual ERROR_QUIET)
endif()
set(problems "")
foreach(message IN LISTS messages)
  if(GROFF)
    string(REPLACE "%s" "path" shown "${message}")
    string(FIND "${manual}" "${shown}" at)
    if(at EQUAL -1)
      string(APPEND problems "docs/timtex.1 lacks \"${shown}\"\n")
    endif()
  endif()
endforeach()

foreach(workflow demo test asan fuzz package lint bench)
  execute_process(COMMAND sh ${SOURCE}/scripts/workflow --packages ${workflow}
                  OUTPUT_VARIABLE packages RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/workflow --packages ${workflow} failed: ${status}")
  endif()
  separate_arguments(packages UNIX_COMMAND "${packages}")
  foreach(package IN LISTS packages)
    string(FIND "${hacking}" "`${package}`" at)
    if(at EQUAL -1)
      string(APPEND problems "HACKING.md's requirements lack `${package}` (${workflow})\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
if(NOT GROFF)
  message("SKIPPED: the man page part needs groff (Debian: groff-base)")
endif()
