# What timtex_convert() and timtex_tile() share: where a source's outputs go.
include_guard(GLOBAL)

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
