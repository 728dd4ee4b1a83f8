# Third-party libraries are installed, never vendored. Natively they come from Debian's
# -dev packages; for Windows, scripts/setup builds static liblzma, pugixml and libsodium
# from Debian's source packages into QUOR_DEPS_PREFIX and zlib comes from
# libz-mingw-w64-dev.

if(WIN32)
  set(QUOR_DEPS_PREFIX "${CMAKE_CURRENT_SOURCE_DIR}/.deps/mingw-w64" CACHE PATH
      "Prefix holding the static Windows builds of liblzma and pugixml")
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUOR_DEPS_PREFIX}")
endif()

find_path(QUOR_PUGIXML_INCLUDE pugixml.hpp REQUIRED)
find_library(QUOR_PUGIXML_LIBRARY NAMES libpugixml.a pugixml REQUIRED)
add_library(quor::pugixml INTERFACE IMPORTED)
target_include_directories(quor::pugixml INTERFACE "${QUOR_PUGIXML_INCLUDE}")
target_link_libraries(quor::pugixml INTERFACE "${QUOR_PUGIXML_LIBRARY}")

find_path(QUOR_LZMA_INCLUDE lzma.h REQUIRED)
find_library(QUOR_LZMA_LIBRARY NAMES liblzma.a lzma REQUIRED)
add_library(quor::lzma INTERFACE IMPORTED)
target_include_directories(quor::lzma INTERFACE "${QUOR_LZMA_INCLUDE}")
target_link_libraries(quor::lzma INTERFACE "${QUOR_LZMA_LIBRARY}")
if(WIN32)
  target_compile_definitions(quor::lzma INTERFACE LZMA_API_STATIC)
endif()

find_path(QUOR_SODIUM_INCLUDE sodium.h REQUIRED)
find_library(QUOR_SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
add_library(quor::sodium INTERFACE IMPORTED)
target_include_directories(quor::sodium INTERFACE "${QUOR_SODIUM_INCLUDE}")
target_link_libraries(quor::sodium INTERFACE "${QUOR_SODIUM_LIBRARY}")
if(WIN32)
  target_compile_definitions(quor::sodium INTERFACE SODIUM_STATIC)
endif()

find_path(QUOR_ZLIB_INCLUDE zlib.h REQUIRED)
find_library(QUOR_ZLIB_LIBRARY NAMES libz.a z REQUIRED)
add_library(quor::zlib INTERFACE IMPORTED)
target_include_directories(quor::zlib INTERFACE "${QUOR_ZLIB_INCLUDE}")
target_link_libraries(quor::zlib INTERFACE "${QUOR_ZLIB_LIBRARY}")

if(QUOR_BUILD_TESTS)
  set(QUOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUOR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
