# Checks the format document's dumps against the real output, as `xxd`
# prints them without the text column:
#   - the first 48 bytes of TIMTEX's texture of SAMPLE;
#   - when TILE (timtex-tile) is given, bytes 32 to 79 of the textures that
#     TIMTEX and TILE make of NARROW, a 16 x 16 image, shown one after the
#     other under "timtex:" and "timtex-tile:"; and that their palettes are
#     the same, as the document says.
# OUTPUT is where the sample's texture goes, DOC the format document.

# The `xxd -s <offset> -l <16 * rows>` lines of `file`, without the text column.
function(dump file offset rows var)
  math(EXPR length "${rows} * 16")
  file(READ ${file} hex OFFSET ${offset} LIMIT ${length} HEX)
  string(LENGTH "${hex}" got)
  math(EXPR wanted "${length} * 2")
  if(NOT got EQUAL wanted)
    message(FATAL_ERROR "${file} is shorter than ${offset} + ${length} bytes")
  endif()
  set(text "")
  math(EXPR last "${rows} - 1")
  foreach(row RANGE 0 ${last})
    math(EXPR at "${offset} + ${row} * 16" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${at}" 2 -1 digits)
    string(LENGTH "${digits}" width)
    math(EXPR pad "8 - ${width}")
    string(REPEAT "0" ${pad} zeros)
    set(line "${zeros}${digits}:")
    foreach(group RANGE 0 7)
      math(EXPR from "${row} * 32 + ${group} * 4")
      string(SUBSTRING "${hex}" ${from} 4 word)
      string(APPEND line " ${word}")
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(convert)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${err}")
  endif()
endfunction()

file(READ ${DOC} doc)

convert(${TIMTEX} ${SAMPLE} ${OUTPUT})
dump(${OUTPUT} 0 3 sample_dump)
string(FIND "${doc}" "${sample_dump}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show the sample's first 48 bytes:\n${sample_dump}")
endif()

if(TILE)
  get_filename_component(work ${OUTPUT} DIRECTORY)
  set(work ${work}/format-doc-narrow)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/tile)
  get_filename_component(stem ${NARROW} NAME_WE)
  convert(${TIMTEX} ${NARROW} ${work}/${stem}.tex)
  convert(${TILE} -o ${work}/tile ${NARROW})
  file(READ ${work}/${stem}.tex timtex_palette LIMIT 32 HEX)
  file(READ ${work}/tile/${stem}.tex tile_palette LIMIT 32 HEX)
  if(NOT timtex_palette STREQUAL tile_palette)
    message(FATAL_ERROR "timtex and timtex-tile give ${NARROW} different palettes:\n"
                        "${timtex_palette}\n${tile_palette}")
  endif()
  dump(${work}/${stem}.tex 32 3 timtex_rows)
  dump(${work}/tile/${stem}.tex 32 3 tile_rows)
  set(shown "timtex:\n${timtex_rows}timtex-tile:\n${tile_rows}")
  string(FIND "${doc}" "\n${shown}```" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${DOC} does not show bytes 32 to 79 of the textures of ${NARROW} "
                        "as a text block:\n${shown}")
  endif()
endif()
