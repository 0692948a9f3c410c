# Cross-compiles for x86-64 Windows with Debian's mingw-w64 and runs what it builds under Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVXHLS_WINDOWS_FFMPEG=<FFmpeg for Windows, as scripts/windows-ffmpeg prints it>
# The posix flavour of the compilers, so that std::thread exists for the tests; every binary links
# its C and C++ runtimes (and winpthreads) statically and so needs only KERNEL32, msvcrt and the
# FFmpeg DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VXHLS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VXHLS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VXHLS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VXHLS_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${VXHLS_MINGW_TRIPLET}-objdump)

# The FFmpeg prefix also reaches try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VXHLS_WINDOWS_FFMPEG VXHLS_WINDOWS_GTEST)
if(NOT VXHLS_WINDOWS_FFMPEG AND DEFINED ENV{VXHLS_WINDOWS_FFMPEG})
  set(VXHLS_WINDOWS_FFMPEG $ENV{VXHLS_WINDOWS_FFMPEG})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VXHLS_MINGW_TRIPLET} ${VXHLS_WINDOWS_FFMPEG} ${VXHLS_WINDOWS_GTEST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows FFmpeg only, never Linux's.
if(VXHLS_WINDOWS_FFMPEG)
  set(ENV{PKG_CONFIG_LIBDIR} ${VXHLS_WINDOWS_FFMPEG}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# -static turns every runtime archive static; FFmpeg is linked by the full path of its import
# libraries, so it stays dynamic.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Tests and test discovery run the Windows programs through Wine, which finds the FFmpeg DLLs and
# vxhls.dll on the folders passed here.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run
    ${VXHLS_WINDOWS_FFMPEG}/bin ${CMAKE_BINARY_DIR} --)
