# timtex_convert(OUTPUT_VAR <var> SOURCES <file.tim>... [OUTPUT_DIR <dir>]
#                [VERBOSE] [PREVIEWS])
#
# Adds one custom command per TIM file that converts it with timtex::timtex,
# rerun whenever the TIM file (or timtex itself) changes. <var> receives the
# paths of the outputs, to be used as the DEPENDS of a target:
#
#   find_package(timtex 1.1 REQUIRED)
#   timtex_convert(OUTPUT_VAR textures SOURCES grass.tim ui/grass.tim PREVIEWS)
#   add_custom_target(textures ALL DEPENDS ${textures})
#
# SOURCES      TIM files, relative to the current source directory or
#              absolute, but inside it.
# OUTPUT_DIR   where the textures go (default: the current binary
#              directory). A source keeps its path below the current source
#              directory, so ui/grass.tim becomes <dir>/ui/grass.tex, and
#              same-named files in different folders do not meet.
# VERBOSE      print timtex's header report for every file. By default a
#              conversion is quiet on success; on failure the build log shows
#              the input path, the report and the message, and the build
#              fails. A failed conversion never leaves a texture behind (nor
#              its preview).
# PREVIEWS     also render each texture as <name>.png beside it with
#              timtex::timtex-preview; <var> then lists the PNGs too.
#
# timtex truncates an existing output in place, so when its write fails (a
# full disk, say) the old texture may be left empty or partly written; a
# file refused before the output is opened leaves the old texture as it
# was. Either would look up to date to the build tool, so the wrapper that
# runs timtex (timtex-convert.sh) removes the texture and its preview on any
# failure, and the next build converts the file again. The wrapper also
# makes the output's folder when it is missing, so a build still works after
# the folder is deleted.
#
# A source outside the current source directory is a configure error: its
# output path would have to climb out of OUTPUT_DIR.
include("${CMAKE_CURRENT_LIST_DIR}/TimtexSources.cmake")
set(_timtex_convert_script "${CMAKE_CURRENT_LIST_DIR}/timtex-convert.sh")

function(timtex_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "VERBOSE;PREVIEWS" "OUTPUT_VAR;OUTPUT_DIR" "SOURCES")
  _timtex_check_arguments(timtex_convert timtex)
  if(arg_PREVIEWS AND NOT TARGET timtex::timtex-preview)
    message(FATAL_ERROR "timtex_convert: PREVIEWS needs timtex::timtex-preview, which this timtex lacks")
  endif()
  set(verbose "")
  if(arg_VERBOSE)
    set(verbose --verbose)
  endif()

  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    _timtex_source_outputs(timtex_convert "${source}" "${outputDir}" out)
    set(input "${out_input}")
    set(relative "${out_relative}")
    set(name "${out_name}")
    set(stem "${out_folder}/${out_name}")
    set(preview "")
    if(arg_PREVIEWS)
      set(preview --preview "${stem}.png")
    endif()
    add_custom_command(
      OUTPUT "${stem}.tex"
      COMMAND sh "${_timtex_convert_script}" ${verbose} ${preview} "$<TARGET_FILE:timtex::timtex>"
              "${input}" "${stem}.tex"
      DEPENDS "${input}" "$<TARGET_FILE:timtex::timtex>" "${_timtex_convert_script}"
      COMMENT "Converting ${relative}"
      VERBATIM)
    list(APPEND outputs "${stem}.tex")
    if(arg_PREVIEWS)
      add_custom_command(
        OUTPUT "${stem}.png"
        COMMAND timtex::timtex-preview "${stem}.tex" "${stem}.png"
        DEPENDS "${stem}.tex" "$<TARGET_FILE:timtex::timtex-preview>"
        COMMENT "Rendering ${relative} as ${name}.png"
        VERBATIM)
      list(APPEND outputs "${stem}.png")
    endif()
  endforeach()
  set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
endfunction()
