# Shared by the mingw-w64 toolchain files: set MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR, then include this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C and C++ runtimes go into the exe: it runs with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests run on this machine against the Linux build; the exe is run
# under wine by them (see tests/support/run_binary.cpp).
set(OVRMAP_TESTS OFF CACHE BOOL "Build the tests" FORCE)
