# Compiler and linker settings for every target of the project, in one
# INTERFACE target, timtex_build_options, that each target links; and the
# runtime linking of the programs.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(NOT TIMTEX_LINK MATCHES "^(static|static-runtime|shared)$")
  message(FATAL_ERROR "TIMTEX_LINK must be static, static-runtime or shared, not '${TIMTEX_LINK}'")
endif()
if(TIMTEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TIMTEX_FUZZ needs clang for libFuzzer (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  set(TIMTEX_SANITIZE ON)
endif()
if(TIMTEX_SANITIZE)
  set(TIMTEX_LINK shared)  # the sanitizer runtimes must not be linked statically
endif()
if(TIMTEX_DEBIAN_PACKAGE)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianBuild.cmake)
endif()

add_library(timtex_build_options INTERFACE)
target_compile_options(timtex_build_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(TIMTEX_FUZZ)
  # Coverage for everything; only the fuzzer itself links libFuzzer's main.
  target_compile_options(timtex_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(TIMTEX_SANITIZE)
  target_compile_options(timtex_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  target_link_options(timtex_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all)
else()
  # Unused parts of the statically linked runtime are dropped, and with them
  # the C library symbols they would import: each one costs the dynamic
  # loader a lookup at start-up when the C library is shared and bound at
  # once.
  target_compile_options(timtex_build_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(timtex_build_options INTERFACE -Wl,--gc-sections)
endif()

# A run of a program costs little more than process start-up, and the
# dynamic loader's work on a C++ runtime costs many times the conversion
# itself, so programs link their runtime statically as far as TIMTEX_LINK
# allows:
#   static          everything (the default for timtex): the cheapest start
#   static-runtime  the C++ runtime only, the C library shared (the Debian
#                   package, so that C library updates reach the tools)
#   shared          everything shared (sanitizer builds)
# A program that links a shared library of its own (libspng) can take at
# most static-runtime: pass MOST static-runtime.
function(timtex_link_runtime target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MOST" "")
  set(mode ${TIMTEX_LINK})
  if(arg_MOST STREQUAL "static-runtime" AND mode STREQUAL "static")
    set(mode static-runtime)
  endif()
  if(mode STREQUAL "static")
    target_link_options(${target} PRIVATE -static)
  elseif(mode STREQUAL "static-runtime")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
