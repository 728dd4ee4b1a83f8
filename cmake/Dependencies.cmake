# Third-party libraries are installed, never vendored. Natively they come from Debian's
# -dev packages; for Windows, scripts/setup builds static liblzma, pugixml, libsodium,
# libzstd, libnghttp2 and libdivsufsort from Debian's source packages into QUOR_DEPS_PREFIX and zlib
# comes from libz-mingw-w64-dev.

if(WIN32)
  set(QUOR_DEPS_PREFIX "${CMAKE_CURRENT_SOURCE_DIR}/.deps/mingw-w64" CACHE PATH
      "Prefix holding the static Windows builds of liblzma, pugixml, libsodium and libzstd")
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUOR_DEPS_PREFIX}")
endif()

# An installed library as the imported target quor::<name>: the folder of `header` and the
# first of the library file names found.
function(quor_import_library name header)
  string(TOUPPER "${name}" upper)
  find_path(QUOR_${upper}_INCLUDE "${header}" REQUIRED)
  find_library(QUOR_${upper}_LIBRARY NAMES ${ARGN} REQUIRED)
  add_library(quor::${name} INTERFACE IMPORTED)
  target_include_directories(quor::${name} INTERFACE "${QUOR_${upper}_INCLUDE}")
  target_link_libraries(quor::${name} INTERFACE "${QUOR_${upper}_LIBRARY}")
endfunction()

quor_import_library(pugixml pugixml.hpp libpugixml.a pugixml)
quor_import_library(lzma lzma.h liblzma.a lzma)
quor_import_library(sodium sodium.h libsodium.a sodium)
quor_import_library(zlib zlib.h libz.a z)
quor_import_library(zstd zstd.h libzstd.a zstd)
# HTTP/2's framing; the Windows build links it statically (NGHTTP2_STATICLIB below).
quor_import_library(nghttp2 nghttp2/nghttp2.h libnghttp2.a nghttp2)
# Suffix sorting, for the packer's deltas only.
quor_import_library(divsufsort divsufsort.h libdivsufsort.a divsufsort)
# TLS is the system's own: OpenSSL natively (with the system's trust store); on Windows
# SChannel, whose DLLs the program loads at run time from the system folder, so nothing is
# linked there.
add_library(quor::tls INTERFACE IMPORTED)
if(NOT WIN32)
  find_package(OpenSSL 3.0 REQUIRED)
  target_link_libraries(quor::tls INTERFACE OpenSSL::SSL OpenSSL::Crypto)
endif()

if(WIN32)
  # Both are linked statically there; their headers would otherwise declare DLL imports.
  target_compile_definitions(quor::lzma INTERFACE LZMA_API_STATIC)
  target_compile_definitions(quor::sodium INTERFACE SODIUM_STATIC)
  target_compile_definitions(quor::nghttp2 INTERFACE NGHTTP2_STATICLIB)
endif()

if(QUOR_BUILD_TESTS)
  set(QUOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUOR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
