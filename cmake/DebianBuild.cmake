# Settings for building the Debian package (TIMTEX_DEBIAN_PACKAGE): the tools
# it needs, checked before anything is built so that packaging can never
# succeed half-way, and Debian's hardening flags as dpkg-buildflags gives
# them (fortify, stack protector, relro, bind-now; PIE is the compiler's
# default on Debian).
foreach(need "file;file" "dpkg-shlibdeps;dpkg-dev" "dpkg-buildflags;dpkg-dev" "gzip;gzip")
  list(GET need 0 program)
  list(GET need 1 package)
  string(MAKE_C_IDENTIFIER "TIMTEX_${program}" variable)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR
      "The Debian package needs ${program}, which was not found. "
      "Install Debian's ${package} (apt-get install ${package}).")
  endif()
endforeach()

function(timtex_debian_flags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${TIMTEX_dpkg_buildflags} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed: ${status}")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

timtex_debian_flags(CPPFLAGS cppflags)
timtex_debian_flags(CXXFLAGS cxxflags)
timtex_debian_flags(LDFLAGS ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ldflags}")
