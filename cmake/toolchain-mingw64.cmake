# Cross build for 64-bit Windows with Debian's mingw-w64.
# The posix thread model is required: the win32 model has no std::thread or std::mutex.
#
# Libraries built for Windows (Qt, QCustomPlot) are found through CMAKE_PREFIX_PATH;
# every entry of it also becomes a find root, so packages there are seen while the
# host's own /usr stays out of reach.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIMO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIMO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIMO_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
