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

# _timtex_shell_quote(<var> <text>)
# Sets <var> to <text> as one word of a POSIX shell command: in single
# quotes, each single quote in it written as '\''.
function(_timtex_shell_quote var text)
  string(REPLACE "'" "'\\''" quoted "${text}")
  set(${var} "'${quoted}'" PARENT_SCOPE)
endfunction()

# _timtex_add_step(OUTPUT <file> [ALSO <file>...] INPUT <file> [DEPENDS <file>...]
#                  PROGRAM <target> COMMENT <text> [SCRIPT <shell>]
#                  [WORKING_DIRECTORY <dir>] ARGS <arg>...)
# Adds the custom command of one file's build step: the imported program
# <target> run on INPUT with ARGS, rerun when INPUT, a file of DEPENDS or
# the program changes, making OUTPUT, written last, and the files ALSO beside it. SCRIPT,
# when given, is a POSIX shell command list run instead of the plain
# program, with the program and ARGS as its positional parameters ("$@").
#
# A step starts two processes, the build tool's shell and the program, and
# nothing else, since each process costs far more than the work (a cmake
# -E command alone costs 15 ms): the folders are made at configure time,
# the script is run by the build tool's own shell (eval), and the program
# is run straight from it.
#
# With Ninja, that is all: Ninja prints COMMENT itself, makes the folders
# of the outputs when they are missing, and since CMake marks every custom
# command restat, a step whose outputs kept their times does not rebuild
# what depends on them. With Make and the other generators the step does
# three things more, in the same shell: it prints COMMENT itself (CMake
# would start a cmake process per step to print it), makes the output's
# folder when it is missing (a build run after that folder was deleted,
# with no new configure), and touches the outputs (one touch process, in
# place of the shell) when the program left one of them older than INPUT
# or the program: make has no restat, and would otherwise run the step
# again in every build. There, too, the files ALSO are no outputs of the
# command: CMake would give each a rule that touches it with a cmake
# process in every build that makes it, so each gets a rule of its own
# with no command, after OUTPUT.
function(_timtex_add_step)
  cmake_parse_arguments(PARSE_ARGV 0 step "" "OUTPUT;INPUT;PROGRAM;COMMENT;SCRIPT;WORKING_DIRECTORY"
                        "ALSO;ARGS;DEPENDS")
  set(where_run "")
  if(step_WORKING_DIRECTORY)
    set(where_run WORKING_DIRECTORY "${step_WORKING_DIRECTORY}")
  endif()
  get_filename_component(folder "${step_OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  set(written ${step_ALSO} "${step_OUTPUT}")
  set(program "$<TARGET_FILE:${step_PROGRAM}>")
  set(script "${step_SCRIPT}")
  if(NOT script)
    set(script [["$@"]])
  endif()
  set(comment "${step_COMMENT}")
  if(NOT CMAKE_GENERATOR MATCHES "^Ninja")
    _timtex_shell_quote(text "${step_COMMENT}")
    _timtex_shell_quote(where "${folder}")
    _timtex_shell_quote(input "${step_INPUT}")
    # Each output newer than the input and the program ("$1"). Built as a
    # string, not a list: a path may hold brackets, which lists count.
    set(fresh "")
    set(outputs "")
    foreach(output IN LISTS written)
      _timtex_shell_quote(output "${output}")
      if(fresh)
        string(APPEND fresh " && ")
      endif()
      string(APPEND fresh "[ ${output} -nt ${input} ] && [ ${output} -nt \"$1\" ]")
      foreach(dependency IN LISTS step_DEPENDS)
        _timtex_shell_quote(dependency "${dependency}")
        string(APPEND fresh " && [ ${output} -nt ${dependency} ]")
      endforeach()
      string(APPEND outputs " ${output}")
    endforeach()
    set(script "printf '%s\\n' ${text}; [ -d ${where} ] || mkdir -p -- ${where} || exit; ${script} && { ${fresh} || exec touch -c --${outputs}; }")
    set(comment "")
    foreach(also IN LISTS step_ALSO)
      add_custom_command(OUTPUT "${also}" DEPENDS "${step_OUTPUT}" COMMENT "" VERBATIM)
    endforeach()
    set(written "${step_OUTPUT}")
  endif()
  # The script is passed as one quoted argument, never through a list
  # variable, which would cut it at its semicolons.
  if(script STREQUAL [["$@"]])
    add_custom_command(
      OUTPUT ${written}
      COMMAND "${program}" ${step_ARGS}
      DEPENDS "${step_INPUT}" ${step_DEPENDS} "${program}"
      COMMENT "${comment}"
      ${where_run}
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${written}
      COMMAND set -- "${program}" ${step_ARGS} && eval "${script}"
      DEPENDS "${step_INPUT}" ${step_DEPENDS} "${program}"
      COMMENT "${comment}"
      ${where_run}
      VERBATIM)
  endif()
endfunction()
