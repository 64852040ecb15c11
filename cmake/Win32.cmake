# Everything that only the Windows build needs: the 32-bit DLL's name, export
# table and entry routine, and the Windows-side tests, which run under wine.
# Included from the top-level CMakeLists.txt once the library targets exist and
# before the examples and tests are added.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The Windows build is the 32-bit DLL: the export table lists "
    "__stdcall-decorated names. Use the toolchain file win32/toolchain-i686-mingw.cmake.")
endif()

set(QARNEVOL_WIN32_DIR ${PROJECT_SOURCE_DIR}/win32)
set(QARNEVOL_DEF_FILE ${QARNEVOL_WIN32_DIR}/QARNEVOL_OneStepCalibration_32.def)

# The DLL, its import library and every program go to one folder, so that the
# loader finds the DLL beside each program without any search path.
set(QARNEVOL_WIN32_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN})

target_sources(QARNEVOL_OneStepCalibration PRIVATE
  ${PROJECT_SOURCE_DIR}/src/interface/dllmain.cpp
  ${QARNEVOL_DEF_FILE})
set_target_properties(QARNEVOL_OneStepCalibration PROPERTIES
  OUTPUT_NAME QARNEVOL_OneStepCalibration_32
  PREFIX ""
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib"
  RUNTIME_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN}
  ARCHIVE_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN}
  LINK_DEPENDS ${QARNEVOL_DEF_FILE})
# DllMain is the entry point itself: no C runtime start-up runs before it, and
# the library needs none (no constructors, no thread-local data, no heap).
target_link_options(QARNEVOL_OneStepCalibration PRIVATE
  -nostartfiles -Wl,--entry,_DllMain@12 $<$<CONFIG:Release,MinSizeRel>:-s>)

# Hosts built by other compilers may call with the stack aligned to 4 bytes
# only, while the SSE2 code here may keep 16-byte aligned spills: every function
# of the library realigns its own frame where it needs to.
target_compile_options(qarnevol_core PRIVATE -mstackrealign)
target_compile_options(QARNEVOL_OneStepCalibration PRIVATE -mstackrealign)

if(QARNEVOL_BUILD_TESTS)
  enable_testing()

  # Debian's GoogleTest packages are built for the host only; the Windows tests
  # build it from its source instead.
  set(QARNEVOL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest source tree, built for the Windows tests")
  if(NOT EXISTS ${QARNEVOL_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest source in ${QARNEVOL_GTEST_SOURCE_DIR} "
      "(Debian package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QARNEVOL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # Every Windows program of the tests runs under wine, in a prefix of this
  # build tree that the first run creates.
  set(QARNEVOL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${QARNEVOL_WIN32_DIR}/wine-run.sh --prefix ${QARNEVOL_WINEPREFIX})

  # Creating the prefix is slow (minutes where wine itself runs under emulation);
  # done once, as a fixture, so that no test's time limit pays for it.
  add_test(NAME win32_wineprefix
    COMMAND ${QARNEVOL_WIN32_DIR}/wine-run.sh --prefix ${QARNEVOL_WINEPREFIX} --init)
  set_tests_properties(win32_wineprefix PROPERTIES
    FIXTURES_SETUP wineprefix TIMEOUT 720)

  # Where the kernel cannot run wine's 32-bit loader, wine runs under qemu-i386
  # (win32/run-i386.sh), which runs no program with a second thread.
  execute_process(COMMAND ${QARNEVOL_WIN32_DIR}/run-i386.sh --mode
    OUTPUT_VARIABLE QARNEVOL_I386_MODE OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(QARNEVOL_I386_MODE STREQUAL "none")
    message(WARNING "This machine runs no 32-bit x86 program and has no qemu-i386-static "
      "(Debian qemu-user-static): the Windows programs of the tests cannot run")
  endif()
  set(QARNEVOL_WINE_THREADED_TESTS "Concurrency.*" CACHE STRING
    "GoogleTest filter of the unit tests that start threads")
  if(QARNEVOL_I386_MODE STREQUAL "native")
    set(QARNEVOL_WINE_THREADS_DEFAULT ON)
  else()
    set(QARNEVOL_WINE_THREADS_DEFAULT OFF)
  endif()
  option(QARNEVOL_WINE_THREADS "Run the unit tests that start threads under wine"
    ${QARNEVOL_WINE_THREADS_DEFAULT})
  message(STATUS "32-bit x86 programs run: ${QARNEVOL_I386_MODE}; "
    "threaded unit tests under wine: ${QARNEVOL_WINE_THREADS}")

  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests-win32)
endif()

# A GoogleTest binary as tests under wine: the whole binary as one test, since
# listing its tests would mean one wine run each, and the threaded tests as a
# second one, disabled (and shown so by ctest) where wine cannot run threads.
function(qarnevol_add_wine_gtest target)
  add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${QARNEVOL_WINE_THREADED_TESTS})
  add_test(NAME ${target}_threaded COMMAND ${target} --gtest_filter=${QARNEVOL_WINE_THREADED_TESTS})
  set_tests_properties(${target} ${target}_threaded PROPERTIES
    FIXTURES_REQUIRED wineprefix TIMEOUT 900)
  if(NOT QARNEVOL_WINE_THREADS)
    set_tests_properties(${target}_threaded PROPERTIES DISABLED TRUE)
  endif()
endfunction()
