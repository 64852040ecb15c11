# Windows with mingw-w64, for the toolchain file that names the target
# (QARNEVOL_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR). The -posix compilers give
# std::thread and std::mutex, which GoogleTest needs; the library uses neither.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QARNEVOL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QARNEVOL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QARNEVOL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QARNEVOL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QARNEVOL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QARNEVOL_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QARNEVOL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing of the compiler's runtime may be needed beside the DLL: libgcc and
# libstdc++ go into it, and the programs (tests, hosts) carry winpthread too.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
