# Cross build of the Win32 console program with Debian's mingw-w64: 64-bit
# by default, 32-bit when the including toolchain file sets mingw_processor
# to i686.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED mingw_processor)
  set(mingw_processor x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${mingw_processor})
set(triple ${mingw_processor}-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
