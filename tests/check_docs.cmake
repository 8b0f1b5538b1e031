# The facts that the documents repeat, checked against their one home:
#   - every message timtex prints (its Fail calls in src/, and the TIM
#     reader's table of messages) is in its man page, rendered ("%s" shown
#     as "path");
#   - every Debian package that scripts/workflow installs is named in
#     HACKING.md's requirements;
#   - the xargs recipe of docs/timtex.1 is the README's "Convert a folder"
#     recipe, which readme_folder_recipe_works runs.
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
  string(REGEX MATCHALL "{TimErrorCode::k[A-Za-z]+, \"[^\"]*\\\\n\"}" entries "${code}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^{TimErrorCode::k[A-Za-z]+, \"(.*)\\\\n\"}$" "\\1" message "${entry}")
    list(APPEND messages "${message}")
  endforeach()
endforeach()
list(LENGTH messages count)
if(count LESS 18)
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

execute_process(COMMAND sh ${SOURCE}/scripts/workflow --list
                OUTPUT_VARIABLE workflows RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT workflows MATCHES "demo")
  message(FATAL_ERROR "scripts/workflow --list failed (${status}): ${workflows}")
endif()
string(REGEX MATCHALL "[^\n]+" workflows "${workflows}")
foreach(workflow IN LISTS workflows)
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

# The manual's .nf block that runs xargs, with the escapes it uses undone,
# is the README's recipe.
include(${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake)
readme_sh_block(${SOURCE}/README.md "Convert a folder" recipe)
file(READ ${SOURCE}/docs/timtex.1 page)
set(manual_recipe "")
string(FIND "${page}" "\nfind assets \\-iname \\(aq*.tim\\(aq \\-print0 |\n" at)
if(at EQUAL -1)
  string(APPEND problems "docs/timtex.1 has no `find assets -iname '*.tim' -print0 |` line\n")
else()
  string(SUBSTRING "${page}" 0 ${at} before)
  string(FIND "${before}" "\n.nf" start REVERSE)
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "\n.fi\n" end)
  math(EXPR length "${end} - 5")
  string(SUBSTRING "${rest}" 5 ${length} manual_recipe)
  string(REPLACE "\\-" "-" manual_recipe "${manual_recipe}")
  string(REPLACE "\\(aq" "'" manual_recipe "${manual_recipe}")
  string(REPLACE "\\e" "\\" manual_recipe "${manual_recipe}")
endif()
if(NOT manual_recipe STREQUAL recipe)
  string(APPEND problems "docs/timtex.1's xargs recipe is not the README's:\n"
                         "${manual_recipe}\n---\n${recipe}\n")
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
if(NOT GROFF)
  message("SKIPPED: the man page part needs groff (Debian: groff-base)")
endif()
