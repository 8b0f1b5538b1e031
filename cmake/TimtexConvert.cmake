# timtex_convert(OUTPUT_VAR <var> SOURCES <file.tim>...)
#
# Adds one custom command per TIM file that converts it with timtex::timtex
# into <name>.tex in the current binary directory, rerun whenever the TIM
# file (or timtex itself) changes. <var> receives the list of .tex paths, to
# be used as the DEPENDS of a target, for example:
#
#   find_package(timtex 1.0 REQUIRED)
#   timtex_convert(OUTPUT_VAR textures SOURCES grass.tim stone.tim)
#   add_custom_target(textures ALL DEPENDS ${textures})
#
# Relative SOURCES are taken from the current source directory. Two sources
# with the same name would write the same .tex file, so that is an error.
function(timtex_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT_VAR" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "timtex_convert: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT_VAR)
    message(FATAL_ERROR "timtex_convert: OUTPUT_VAR is required")
  endif()
  if(NOT TARGET timtex::timtex)
    message(FATAL_ERROR "timtex_convert: timtex::timtex is not defined; call find_package(timtex) first")
  endif()

  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(input "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(name "${source}" NAME_WLE)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.tex")
    if(output IN_LIST outputs)
      message(FATAL_ERROR "timtex_convert: more than one source would write ${output}")
    endif()
    add_custom_command(
      OUTPUT "${output}"
      COMMAND timtex::timtex "${input}" "${output}"
      DEPENDS "${input}" "$<TARGET_FILE:timtex::timtex>"
      COMMENT "Converting ${source} to ${name}.tex"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  set(${arg_OUTPUT_VAR} "${outputs}" PARENT_SCOPE)
endfunction()
