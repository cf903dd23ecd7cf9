# The image libraries, built static for the target by scripts/build-deps into one prefix:
# deps::openexr, deps::png, deps::jpeg, deps::tiff, deps::deflate and deps::zlib.

set(KORVO_DEPS_PREFIX "${PROJECT_SOURCE_DIR}/build/deps" CACHE PATH
  "Prefix of the image libraries built for the target by scripts/build-deps")
set(korvo_target_root /usr/x86_64-w64-mingw32)

function(korvo_deps_require file)
  if(NOT EXISTS "${KORVO_DEPS_PREFIX}/${file}")
    message(FATAL_ERROR "${KORVO_DEPS_PREFIX}/${file} is missing: run scripts/build-deps")
  endif()
endfunction()

# zlib: Debian's static build for the target; OpenEXR's config finds it through these.
set(ZLIB_INCLUDE_DIR "${korvo_target_root}/include" CACHE PATH "" FORCE)
set(ZLIB_LIBRARY "${korvo_target_root}/lib/libz.a" CACHE FILEPATH "" FORCE)
find_package(ZLIB REQUIRED)
add_library(deps::zlib INTERFACE IMPORTED)
target_link_libraries(deps::zlib INTERFACE ZLIB::ZLIB)

# OpenEXR and Imath through their own config files, from the prefix alone.
korvo_deps_require(lib/cmake/OpenEXR/OpenEXRConfig.cmake)
set(Imath_DIR "${KORVO_DEPS_PREFIX}/lib/cmake/Imath" CACHE PATH "" FORCE)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(OpenEXR 3.1 CONFIG REQUIRED
  PATHS "${KORVO_DEPS_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(deps::openexr INTERFACE IMPORTED)
target_link_libraries(deps::openexr INTERFACE
  OpenEXR::OpenEXR OpenEXR::OpenEXRUtil OpenEXR::Iex OpenEXR::IlmThread Imath::Imath ZLIB::ZLIB)

# korvo_deps_static(<target> <archive> [<linked target>...]): an imported static library of the prefix.
function(korvo_deps_static target archive)
  korvo_deps_require(lib/${archive})
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${KORVO_DEPS_PREFIX}/lib/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${KORVO_DEPS_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

korvo_deps_static(deps::png libpng16.a ZLIB::ZLIB)
korvo_deps_static(deps::jpeg libjpeg.a)
korvo_deps_static(deps::tiff libtiff.a deps::jpeg ZLIB::ZLIB)
korvo_deps_static(deps::deflate libdeflate.a)
