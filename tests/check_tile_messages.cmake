# Every message that timtex-tile's own code words is in its manual: the
# texts of InputError("..."), of the message formats written with
# snprintf(text, sizeof text, "...") or snprintf(what, sizeof what, "..."),
# of the usage errors (ReportUsageError(program or kProgram, "...")) and of
# the lines tile_main.cpp prints itself (fprintf(stderr, "%s: ...")), in the
# image, tile and quantize modules, the input reading and the command line.
# A conversion such as %zu stands for any word of the manual, which shows
# it as a placeholder (n, W, path); the manual is rendered with groff and
# its spaces and line breaks are taken as one space.
#   SOURCE  the project's root; GROFF  groff, or empty (then skipped)
if(NOT GROFF)
  message("SKIPPED: the check needs groff (Debian: groff-base)")
  return()
endif()
file(GLOB sources ${SOURCE}/src/image/*.cpp ${SOURCE}/src/tile/*.cpp ${SOURCE}/src/quantize/*.cpp)
list(APPEND sources ${SOURCE}/src/common/input_file.cpp ${SOURCE}/src/common/cli.cpp)
set(messages "")
foreach(source IN LISTS sources)
  file(READ ${source} code)
  # A semicolon would split the lists below: it is held as <semicolon>.
  string(REPLACE ";" "<semicolon>" code "${code}")
  set(found "")
  string(REGEX MATCHALL "InputError\\(\"[^\"]+\"\\)" calls "${code}")
  list(APPEND found ${calls})
  string(REGEX MATCHALL "snprintf\\((text|what), sizeof (text|what),[ \n]*\"[^\"]+\"" calls "${code}")
  list(APPEND found ${calls})
  string(REGEX MATCHALL "ReportUsageError\\((kProgram|program), \"[^\"]+\"" calls "${code}")
  list(APPEND found ${calls})
  string(REGEX MATCHALL "fprintf\\(stderr, \"%s: [^\"]+\\\\n\"" calls "${code}")
  list(APPEND found ${calls})
  foreach(call IN LISTS found)
    string(REGEX REPLACE "^[^\"]*\"(.*)\"[^\"]*$" "\\1" message "${call}")
    string(REGEX REPLACE "^%s: " "" message "${message}")
    string(REGEX REPLACE "\\\\n$" "" message "${message}")
    list(APPEND messages "${message}")
  endforeach()
endforeach()
list(LENGTH messages count)
if(count LESS 20)
  message(FATAL_ERROR "found only ${count} messages in the sources; has their form changed?")
endif()

execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE}/docs/timtex-tile.1
                OUTPUT_VARIABLE manual ERROR_QUIET)
string(REGEX REPLACE "[ \n\t]+" " " manual "${manual}")
set(problems "")
foreach(message IN LISTS messages)
  string(REGEX REPLACE "([][.*+?^$(){}|\\\\])" "\\\\\\1" pattern "${message}")
  string(REGEX REPLACE "%(zu|u|d|s|lld)" ".+" pattern "${pattern}")
  string(REGEX REPLACE "[ ]+" " " pattern "${pattern}")
  string(REPLACE "<semicolon>" ";" pattern "${pattern}")
  string(REPLACE "<semicolon>" ";" message "${message}")
  if(NOT manual MATCHES "${pattern}")
    string(APPEND problems "docs/timtex-tile.1 lacks \"${message}\"\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("${count} messages, each in the manual")
