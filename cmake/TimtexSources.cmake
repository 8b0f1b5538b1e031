# What timtex_convert() and timtex_tile() share: the checks of their
# arguments, and where a source's outputs go.
include_guard(GLOBAL)

# _timtex_check_arguments(<function> <program>)
# The checks that both functions make of the arguments they parsed (the
# caller's arg_* variables): no unknown ones, an OUTPUT_VAR, and the
# imported timtex::<program>. Sets outputDir in the caller: OUTPUT_DIR made
# absolute from the current binary folder, or that folder itself.
function(_timtex_check_arguments function program)
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT_VAR)
    message(FATAL_ERROR "${function}: OUTPUT_VAR is required")
  endif()
  if(NOT TARGET timtex::${program})
    message(FATAL_ERROR "${function}: timtex::${program} is not defined; call find_package(timtex) first")
  endif()
  set(dir "${arg_OUTPUT_DIR}")
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(outputDir "${dir}" PARENT_SCOPE)
endfunction()

# _timtex_source_outputs(<function> <source> <outputDir> <prefix>)
# Sets <prefix>_input (the source's absolute path), <prefix>_relative (its
# path below the current source directory), <prefix>_name (its name without
# the extension) and <prefix>_folder (the folder of its outputs: the same
# path below <outputDir>). A source outside the current source directory is
# a configure error naming <function>: its outputs would have to climb out
# of <outputDir>.
function(_timtex_source_outputs function source outputDir prefix)
  get_filename_component(input "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${input}")
  if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}")
    message(FATAL_ERROR
      "${function}: ${source} is outside ${CMAKE_CURRENT_SOURCE_DIR}. Outputs keep their "
      "source's path below the current source directory; call ${function}() from a "
      "directory that holds the source.")
  endif()
  get_filename_component(folder "${relative}" DIRECTORY)
  get_filename_component(name "${relative}" NAME_WLE)
  set(outputFolder "${outputDir}")
  if(folder)
    set(outputFolder "${outputDir}/${folder}")
  endif()
  set(${prefix}_input "${input}" PARENT_SCOPE)
  set(${prefix}_relative "${relative}" PARENT_SCOPE)
  set(${prefix}_name "${name}" PARENT_SCOPE)
  set(${prefix}_folder "${outputFolder}" PARENT_SCOPE)
endfunction()
