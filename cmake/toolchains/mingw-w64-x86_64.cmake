# Windows x64 with Debian's mingw-w64 cross compilers. The posix-thread variant: Qt needs std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-ranlib CACHE FILEPATH "")

# Libraries, headers and CMake packages come from the mingw sysroot and the Windows builds of Qt and
# libmdb (TESSARO_WINDOWS_PREFIXES, a list), never from the Linux system; programs run here come from it.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TESSARO_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARO_WINDOWS_PREFIXES)

# pkg-config (libmdb) looks only into those prefixes, never at the Linux .pc files.
set(pkg_config_dirs)
foreach(dir IN LISTS TESSARO_WINDOWS_PREFIXES)
    list(APPEND pkg_config_dirs ${dir}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")

# Qt's build tools (moc, rcc, uic) are the ones of Debian's own Qt 6 of the same version.
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "Qt 6 for the build machine")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
    execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${multiarch}/cmake CACHE PATH "Its CMake packages")
endif()
