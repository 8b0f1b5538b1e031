# readme_sh_block(<readme> <title> <var>): sets <var> to the first ```sh
# block under the README section "## <title>", failing when there is none,
# so that a test runs the commands as the README writes them.
function(readme_sh_block readme title var)
  file(READ ${readme} text)
  string(FIND "${text}" "\n## ${title}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README has no \"## ${title}\" section")
  endif()
  string(SUBSTRING "${text}" ${at} -1 section)
  if(NOT section MATCHES "\n```sh\n(([^`]|`[^`])*)\n```")
    message(FATAL_ERROR "the README's ${title} section has no sh block")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
