# The facts that the documents repeat, checked against their one home:
#   - every message timtex prints (its Fail calls in src/, and the TIM
#     reader's table of messages) is in its man page, rendered ("%s" shown
#     as "path");
#   - every Debian package that scripts/workflow installs is named in
#     HACKING.md's requirements;
#   - the xargs recipe of docs/timtex.1 is the README's "Convert a folder"
#     recipe, which readme_folder_recipe_works runs;
#   - docs/timtex-tile.1's MANIFEST section names every key of the manifest
#     that docs/tiles.schema.json describes, and no other, and states the
#     manifest's version and the map's flip bits as src/tile holds them, and
#     the README states the same flip bits, and docs/format.md the same
#     flip bits and, with the manual and the header, the texture's mask;
#   - the largest palette budget is the one the manual, the schema and
#     timtex_tile() state;
#   - the test hook of timtex-tile's progress line is named in HACKING.md
#     as src/tile/tile_main.cpp names it, and the name of the thread that
#     chooses a palette budget's palettes in docs/timtex-tile.1 as
#     src/palettes/palette_set.cpp names it;
#   - the 4-bit level of an 8-bit channel in docs/timtex-tile.1 and
#     docs/format.md as src/image/image.cpp computes it.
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

# The keys of the manifest: the schema's, and the tags of the manual's
# MANIFEST section (.TP then .B or .BR key[", " key]...).
file(READ ${SOURCE}/docs/tiles.schema.json schema)
set(schema_keys "")
foreach(path "properties" "$defs;tile;properties")
  string(JSON count LENGTH "${schema}" ${path})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${schema}" ${path} ${i})
    list(APPEND schema_keys ${key})
  endforeach()
endforeach()
file(READ ${SOURCE}/docs/timtex-tile.1 tile_page)
string(FIND "${tile_page}" "\n.SH MANIFEST\n" start)
string(FIND "${tile_page}" "\n.SH EXAMPLES\n" end)
if(start EQUAL -1 OR end LESS start)
  string(APPEND problems "docs/timtex-tile.1 has no MANIFEST section before EXAMPLES\n")
else()
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${tile_page}" ${start} ${length} section)
  string(REGEX MATCHALL "\n\\.TP\n\\.BR? [^\n]*" tags "${section}")
  set(manual_keys "")
  foreach(tag IN LISTS tags)
    string(REGEX REPLACE "^\n\\.TP\n\\.BR? " "" tag "${tag}")
    string(REPLACE " \", \" " ";" tag "${tag}")
    list(APPEND manual_keys ${tag})
  endforeach()
  foreach(key IN LISTS schema_keys)
    list(FIND manual_keys ${key} at)
    if(at EQUAL -1)
      string(APPEND problems "docs/timtex-tile.1's MANIFEST lacks the key ${key}\n")
    endif()
  endforeach()
  foreach(key IN LISTS manual_keys)
    list(FIND schema_keys ${key} at)
    if(at EQUAL -1)
      string(APPEND problems "docs/timtex-tile.1's MANIFEST has ${key}, which the schema lacks\n")
    endif()
  endforeach()
  file(STRINGS ${SOURCE}/src/tile/manifest.h version REGEX "kManifestVersion = [0-9]+;")
  string(REGEX REPLACE ".*= ([0-9]+).*" "\\1" version "${version}")
  string(JSON schema_version GET "${schema}" properties manifest_version const)
  if(NOT section MATCHES "\n\\.B manifest_version\n${version}, for every manifest" OR
     NOT schema_version STREQUAL version)
    string(APPEND problems "the manifest's version is ${version} in src/tile/manifest.h, "
                           "${schema_version} in the schema; docs/timtex-tile.1 must say it\n")
  endif()
  file(STRINGS ${SOURCE}/src/tile/tile_set.h flips REGEX "kFlip[A-Za-z]+ = 0x[0-9A-F]+U;")
  foreach(flip IN LISTS flips)
    string(REGEX REPLACE ".*= (0x[0-9A-F]+)U.*" "\\1" hex "${flip}")
    math(EXPR decimal "${hex}" OUTPUT_FORMAT DECIMAL)
    string(FIND "${section}" "${decimal} (${hex})" at)
    if(at EQUAL -1)
      string(APPEND problems "docs/timtex-tile.1's map lacks the flip bit ${decimal} (${hex})\n")
    endif()
    file(READ ${SOURCE}/README.md readme)
    string(FIND "${readme}" "${decimal} (${hex})" at)
    if(at EQUAL -1)
      string(APPEND problems "the README's tile sets lack the flip bit ${decimal} (${hex})\n")
    endif()
  endforeach()
  list(LENGTH flips count)
  if(NOT count EQUAL 2)
    string(APPEND problems "found ${count} flip bits in src/tile/tile_set.h, not 2\n")
  endif()
  # The flip bits and the texture's mask, where format.md, the manual and
  # the header's macro state them.
  file(READ ${SOURCE}/docs/format.md format_doc)
  foreach(flip IN LISTS flips)
    string(REGEX REPLACE ".*= (0x[0-9A-F]+)U.*" "\\1" hex "${flip}")
    string(FIND "${format_doc}" "(${hex})" at)
    if(at EQUAL -1)
      string(APPEND problems "docs/format.md's map lacks the flip bit ${hex}\n")
    endif()
  endforeach()
  file(STRINGS ${SOURCE}/src/tile/tile_set.h mask REGEX "kMapIndexMask = 0x[0-9A-F]+U;")
  string(REGEX REPLACE ".*= (0x[0-9A-F]+)U.*" "\\1" hex "${mask}")
  math(EXPR decimal "${hex}" OUTPUT_FORMAT DECIMAL)
  file(READ ${SOURCE}/src/tile/tile_header.cpp header_code)
  string(FIND "${section}" "\n.B & ${hex}\n(${decimal})" in_manual)
  string(FIND "${format_doc}" "`entry & ${hex}`" in_format)
  string(FIND "${header_code}" "((entry) & ${hex}u)" in_header)
  if(hex STREQUAL "" OR in_manual EQUAL -1 OR in_format EQUAL -1 OR in_header EQUAL -1)
    string(APPEND problems "the map's texture mask is '${hex}' in src/tile/tile_set.h; the "
                           "manual's map, docs/format.md and the header's TIMTEX_MAP_TEXTURE "
                           "must say it\n")
  endif()
endif()

# The largest palette budget, where the manual, the schema and
# timtex_tile() state it.
file(STRINGS ${SOURCE}/src/palettes/palette_set.h budget REGEX "kMaxPaletteBudget = [0-9]+;")
string(REGEX REPLACE ".*= ([0-9]+).*" "\\1" budget "${budget}")
math(EXPR last_palette "${budget} - 1")
file(READ ${SOURCE}/docs/timtex-tile.1 manual_text)
file(READ ${SOURCE}/cmake/TimtexTile.cmake tile_function)
string(JSON schema_palettes GET "${schema}" properties palettes maxItems)
string(JSON schema_index GET "${schema}" $defs tile properties palette maximum)
string(FIND "${manual_text}" "palettes, 1 to ${budget} (see" in_manual)
string(FIND "${tile_function}" "GREATER ${budget})" in_function)
if(in_manual EQUAL -1 OR in_function EQUAL -1 OR NOT schema_palettes STREQUAL budget OR
   NOT schema_index STREQUAL last_palette)
  string(APPEND problems "the largest palette budget is ${budget} in src/palettes/palette_set.h; "
                         "docs/timtex-tile.1, cmake/TimtexTile.cmake and the schema must say it\n")
endif()

# The test hook of the progress line.
file(STRINGS ${SOURCE}/src/tile/tile_main.cpp hook REGEX "kProgressAfterVariable = \"[A-Z_]+\";")
string(REGEX REPLACE ".*= \"([A-Z_]+)\".*" "\\1" hook "${hook}")
string(FIND "${hacking}" "`${hook}`" in_hacking)
if(hook STREQUAL "" OR in_hacking EQUAL -1)
  string(APPEND problems "HACKING.md must name timtex-tile's test hook, '${hook}' in "
                         "src/tile/tile_main.cpp\n")
endif()
file(STRINGS ${SOURCE}/src/palettes/palette_set.cpp thread REGEX "kFittingName\\[\\] = \"[a-z-]+\"")
string(REGEX REPLACE ".*= \"([a-z-]+)\".*" "\\1" thread "${thread}")
string(REPLACE "-" "\\-" roff_thread "${thread}")
string(FIND "${manual_text}" "\n.B ${roff_thread}\n" in_manual)
if(thread STREQUAL "" OR in_manual EQUAL -1)
  string(APPEND problems "docs/timtex-tile.1 must name the thread that chooses the palettes "
                         "'${thread}', as src/palettes/palette_set.cpp does\n")
endif()

# The 4-bit level of an 8-bit channel, where the manual and docs/format.md
# state it as src/image/image.cpp computes it.
file(STRINGS ${SOURCE}/src/image/image.cpp level
     REGEX "return \\(static_cast<unsigned>\\(value\\) \\* [0-9]+U \\+ [0-9]+U\\) / [0-9]+U;")
string(REGEX REPLACE ".*\\* ([0-9]+)U \\+ ([0-9]+)U\\) / ([0-9]+)U.*" "\\1;\\2;\\3" level "${level}")
list(LENGTH level parts)
if(parts EQUAL 3)
  list(GET level 0 times)
  list(GET level 1 plus)
  list(GET level 2 over)
  file(READ ${SOURCE}/docs/format.md format_text)
  string(FIND "${manual_text}" "(\\fIv\\fR \\(mu ${times} + ${plus}) / ${over}" in_manual)
  string(FIND "${format_text}" "`(v * ${times} + ${plus}) / ${over}`" in_format)
endif()
if(NOT parts EQUAL 3 OR in_manual EQUAL -1 OR in_format EQUAL -1)
  string(APPEND problems "docs/timtex-tile.1 and docs/format.md must give the 4-bit level of an "
                         "8-bit channel as NearestLevel in src/image/image.cpp computes it\n")
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
if(NOT GROFF)
  message("SKIPPED: the man page part needs groff (Debian: groff-base)")
endif()
