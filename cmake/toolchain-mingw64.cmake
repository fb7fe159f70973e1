# Cross build for 64-bit Windows with MinGW-w64 (Debian's gcc-mingw-w64-x86-64-posix).
# The -posix compilers use the winpthreads thread model: the win32 one lacks std::thread and std::mutex.
# Everything is linked statically, so the programs need no DLL beside them.
#
# Libraries come only from the cross prefixes: Debian's mingw sysroot and HUB_WINDOWS_DEPS_PREFIX
# (scripts/windows-deps.sh builds it). Header-only libraries of the host (nlohmann/json) are linked
# into that prefix by the same script, so the host's /usr/include never reaches the compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_hub_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_hub_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_hub_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_hub_triplet}-windres)

if(NOT HUB_WINDOWS_DEPS_PREFIX)
  set(HUB_WINDOWS_DEPS_PREFIX "$ENV{HUB_WINDOWS_DEPS_PREFIX}")
endif()
if(NOT HUB_WINDOWS_DEPS_PREFIX)
  get_filename_component(HUB_WINDOWS_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
endif()
# try_compile projects read this file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUB_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${HUB_WINDOWS_DEPS_PREFIX}" /usr/${_hub_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools (python3, minisign) are the host's
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config: only the prefix's .pc files, with the private libraries a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${HUB_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# GCC 12's libstdc++ for MinGW defines std::type_info::operator== out of line in tinfo.o, while C++23
# code emits it inline too, and a static link then sees two definitions (fixed in later GCC). Both are
# the same function, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
# Windows 10 and later: the oldest system the Hub supports (and what Wine 8 reports).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
