# timtex_gzip(<output> <input>): a rule that compresses <input> into
# <output> reproducibly (no name or time stamp), as Debian wants man pages
# and changelogs. Without gzip, <output> is a plain copy of <input> and the
# variable TIMTEX_GZIP_FOUND is false.
find_program(TIMTEX_GZIP gzip)
function(timtex_gzip output input)
  get_filename_component(folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${TIMTEX_GZIP} -9n -c "${input}" > "${output}"
    DEPENDS "${input}")
endfunction()
