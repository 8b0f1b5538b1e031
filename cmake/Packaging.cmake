# The Debian package: cpack -G DEB (or the "package" workflow preset) makes
# timtex_<version>_<arch>.deb from the install rules.
set(CPACK_PACKAGE_NAME timtex)
set(CPACK_PACKAGE_VENDOR "The timtex developers")
set(CPACK_PACKAGE_CONTACT "The timtex developers <timtex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert PlayStation TIM images to raw 4-bit textures")
set(CPACK_PACKAGE_DESCRIPTION
  "timtex reads a TIM image, the texture format of the PlayStation, and writes a
raw 544-byte texture: a 16-colour ARGB4444 palette followed by 1024 4-bit
texels, two to a byte. It is made for asset pipelines that convert many files,
some of them malformed: it is byte-exact, refuses what it cannot convert with
one message and exit status 255, and costs little more than a process start.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # timtex_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/timtex")

include(CPack)
