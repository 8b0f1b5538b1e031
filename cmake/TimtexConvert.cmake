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
# Each file's step starts two processes, the build tool's shell and timtex
# (and timtex-preview's step two more): the output folders are made when
# the project is configured, and the shell runs the rest itself. A folder
# deleted since is made again by the next build, Ninja's or the step's own
# (make makes none). With make the step prints its line itself
# ("Converting ui/grass.tim"), without make's percentage: CMake would start
# a cmake process per step to print it.
#
# timtex leaves an existing texture alone when it already holds exactly
# the new bytes, so the build tool can see that it did not change: with
# Ninja, which restats every custom command's outputs, an edit of a TIM
# file that gives the same texture (or a mere touch) converts it again but
# renders no preview again and rebuilds nothing else that depends on the
# texture. make has no such check: there the step touches the texture it
# left alone (touch, run in place of the shell), so make does not convert
# it again in every build, and what depends on it is rebuilt as before.
#
# timtex truncates an existing output in place, so when its write fails (a
# full disk, say) the old texture may be left empty or partly written; a
# file refused before the output is opened leaves the old texture as it
# was. Either would look up to date to the build tool, so on any failure
# the step removes the texture and its preview (one rm process more), and
# the next build converts the file again.
#
# A source outside the current source directory is a configure error: its
# output path would have to climb out of OUTPUT_DIR.
include("${CMAKE_CURRENT_LIST_DIR}/TimtexSources.cmake")

function(timtex_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "VERBOSE;PREVIEWS" "OUTPUT_VAR;OUTPUT_DIR" "SOURCES")
  _timtex_check_arguments(timtex_convert timtex)
  if(arg_PREVIEWS AND NOT TARGET timtex::timtex-preview)
    message(FATAL_ERROR "timtex_convert: PREVIEWS needs timtex::timtex-preview, which this timtex lacks")
  endif()
  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    _timtex_source_outputs(timtex_convert "${source}" "${outputDir}" out)
    set(input "${out_input}")
    set(relative "${out_relative}")
    set(name "${out_name}")
    set(stem "${out_folder}/${out_name}")
    set(texture "${stem}.tex")
    _timtex_shell_quote(quotedInput "${input}")
    _timtex_shell_quote(removed "${texture}")
    if(arg_PREVIEWS)
      _timtex_shell_quote(quotedPreview "${stem}.png")
      string(APPEND removed " ${quotedPreview}")
    endif()
    # timtex's report goes to a shell variable: printed with VERBOSE, or
    # after the input path when the conversion fails, on standard error.
    set(report [[printf '%s\n' "$report"]])
    if(NOT arg_VERBOSE)
      set(report ":")
    endif()
    _timtex_add_step(
      OUTPUT "${texture}"
      INPUT "${input}"
      PROGRAM timtex::timtex
      COMMENT "Converting ${relative}"
      SCRIPT "if report=$(\"$@\"); then ${report}; else s=$?; rm -f -- ${removed}; printf 'timtex: cannot convert %s\\n%s\\n' ${quotedInput} \"$report\" >&2; exit \"$s\"; fi"
      ARGS "${input}" "${texture}")
    list(APPEND outputs "${texture}")
    if(arg_PREVIEWS)
      _timtex_add_step(
        OUTPUT "${stem}.png"
        INPUT "${texture}"
        PROGRAM timtex::timtex-preview
        COMMENT "Rendering ${relative} as ${name}.png"
        ARGS "${texture}" "${stem}.png")
      list(APPEND outputs "${stem}.png")
    endif()
  endforeach()
  set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
endfunction()
