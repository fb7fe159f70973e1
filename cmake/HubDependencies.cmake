# Third-party libraries, all from the distribution (or, for the Windows cross build, built from
# Debian's own source packages into the build tree).
if(CMAKE_CROSSCOMPILING AND WIN32 AND HUB_WINDOWS_DEPS_PREFIX AND NOT EXISTS "${HUB_WINDOWS_DEPS_PREFIX}/.complete")
  message(FATAL_ERROR "The Windows libraries are missing from ${HUB_WINDOWS_DEPS_PREFIX}: "
                      "run scripts/windows-deps.sh first")
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# zlib: the image decoder's, and curl's own dependency. The Windows build links the static library
# from libz-mingw-w64-dev: the import library FindZLIB picks would make the program need zlib1.dll.
find_package(ZLIB REQUIRED)
if(WIN32)
  find_library(HUB_ZLIB_STATIC NAMES libz.a REQUIRED)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${HUB_ZLIB_STATIC}"
                                              IMPORTED_LOCATION_RELEASE "${HUB_ZLIB_STATIC}"
                                              IMPORTED_LOCATION_DEBUG "${HUB_ZLIB_STATIC}")
  # libzip's pkg-config "-lz" was resolved to the import library too.
  get_target_property(_hub_zip_libs PkgConfig::LIBZIP INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM _hub_zip_libs REPLACE ".*/libz\\.dll\\.a$" "${HUB_ZLIB_STATIC}")
  set_target_properties(PkgConfig::LIBZIP PROPERTIES INTERFACE_LINK_LIBRARIES "${_hub_zip_libs}")
endif()
if(WIN32)
  # Static libraries: without these their headers declare every function dllimport.
  set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
endif()
if(HUB_BUILD_WINDOW AND NOT WIN32)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()
if(HUB_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
