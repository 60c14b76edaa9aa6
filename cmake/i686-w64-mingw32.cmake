# Cross-build for i686 Windows with mingw-w64 (posix thread model), everything linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSEL_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER   ${TESSEL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSEL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TESSEL_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No libgcc, libstdc++, libwinpthread or zlib DLL may ever travel beside a binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
