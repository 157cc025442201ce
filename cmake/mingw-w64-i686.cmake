# Cross build of the 32-bit Win32 console program, for every Windows from XP
# on, with Debian's i686 mingw-w64.
set(mingw_processor i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
