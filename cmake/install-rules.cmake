# Installation: the programs, their manuals and documents, and a CMake
# package that gives other projects timtex::timtex, timtex::timtex-preview,
# timtex::timtex-tile, timtex_convert() and timtex_tile(). The CMake package describes executables only, so it
# is architecture-independent and goes under share/, where find_package
# looks even in projects that enable no language.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/compress.cmake)
set(TIMTEX_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/timtex)

install(TARGETS ${TIMTEX_PROGRAMS} EXPORT timtexTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages are installed compressed when gzip is there.
set(manuals "")
foreach(program IN LISTS TIMTEX_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/docs/${program}.1)
  if(TIMTEX_GZIP)
    timtex_gzip(${PROJECT_BINARY_DIR}/man/${program}.1.gz ${page})
    list(APPEND manuals ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  else()
    list(APPEND manuals ${page})
  endif()
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})
install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if("timtex-tile" IN_LIST TIMTEX_PROGRAMS)
  # The JSON Schema of timtex-tile's manifests, for the scripts that read them.
  install(FILES docs/tiles.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
if(NOT TIMTEX_DEBIAN_PACKAGE)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})  # a package has its copyright file
endif()

install(EXPORT timtexTargets NAMESPACE timtex:: DESTINATION ${TIMTEX_CMAKE_DIR})
# The package files are made in a folder of their own: at the top of the
# build tree, find_package() would take them for a package there (the build
# folder is where the tools are, so it is often on PATH), and they work
# only once installed.
set(package_files ${PROJECT_BINARY_DIR}/cmake-package)
configure_package_config_file(cmake/timtexConfig.cmake.in
  ${package_files}/timtexConfig.cmake INSTALL_DESTINATION ${TIMTEX_CMAKE_DIR})
write_basic_package_version_file(${package_files}/timtexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${package_files}/timtexConfig.cmake
  ${package_files}/timtexConfigVersion.cmake
  cmake/TimtexConvert.cmake
  cmake/TimtexTile.cmake
  cmake/TimtexSources.cmake
  DESTINATION ${TIMTEX_CMAKE_DIR})
