# The Debian package: cpack -G DEB (or the "package" workflow preset) makes
# timtex_<version>_<arch>.deb from the install rules.
#
#   timtex_debian_package()
#
# adds, in a package build, the machine-readable copyright file and the
# compressed changelog; the caller includes CPack afterwards. (The programs
# are stripped where they are built, src/CMakeLists.txt.)
include(${CMAKE_CURRENT_LIST_DIR}/compress.cmake)
set(CPACK_PACKAGE_NAME timtex)
set(CPACK_PACKAGE_VENDOR "The timtex authors")
set(CPACK_PACKAGE_CONTACT "The timtex authors <timtex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert PlayStation TIM images to raw 4-bit textures")
set(CPACK_PACKAGE_DESCRIPTION
  "timtex reads a 4-bit or 8-bit CLUT TIM image, the texture format of the
PlayStation, and writes a raw 544-byte texture: a 16-colour ARGB4444 palette
followed by 1024 4-bit texels, two to a byte. It is made for asset pipelines
that convert many files, some of them malformed: it is byte-exact, refuses
what it cannot convert with one message and exit status 255, and costs little
more than a process start.
.
timtex-preview renders such a texture as a PNG image. timtex-tile cuts TIM
and PNG images of any size into such textures, with a JSON manifest.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # timtex_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

function(timtex_debian_package)
  if(NOT TIMTEX_DEBIAN_PACKAGE)
    return()
  endif()

  # The machine-readable copyright file, its licence text taken from LICENSE
  # (DEP-5 calls the MIT licence "Expat").
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: timtex
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: The sources are under the Expat licence below. The timtex-tile
 program links libimagequant, which is licensed under GPL-3.0-or-later, so
 the binary /usr/bin/timtex-tile is distributed under the GNU General Public
 License, version 3 or (at your option) any later version; its text is in
 /usr/share/common-licenses/GPL-3. timtex and timtex-preview link no GPL code.

Files: *
Copyright: ${holder}
License: Expat
 ${licence}
")
  configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  timtex_gzip(${PROJECT_BINARY_DIR}/debian/changelog.gz ${PROJECT_BINARY_DIR}/debian/changelog)
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
