# Everything that only the Windows builds need: each DLL's name, export table
# and entry routine, and the Windows-side tests, which run under wine. The
# pointer size picks the DLL: 32-bit x86 (__stdcall, decorated names) or x64.
# Included from the top-level CMakeLists.txt once the library targets exist and
# before the examples and tests are added.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QARNEVOL_WIN_BITS 32)
  # __stdcall decorates the entry routine like every other function.
  set(QARNEVOL_DLL_ENTRY _DllMain@12)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QARNEVOL_WIN_BITS 64)
  set(QARNEVOL_DLL_ENTRY DllMain)
else()
  message(FATAL_ERROR "No Windows DLL for ${CMAKE_SIZEOF_VOID_P}-byte pointers: use "
    "win32/toolchain-i686-mingw.cmake or win32/toolchain-x86_64-mingw.cmake")
endif()
# The prefix of the Windows-side tests' names: win32_* or win64_*.
set(QARNEVOL_WIN win${QARNEVOL_WIN_BITS})

set(QARNEVOL_WIN32_DIR ${PROJECT_SOURCE_DIR}/win32)
set(QARNEVOL_WINE_DIR ${PROJECT_SOURCE_DIR}/.ci/wine)
set(QARNEVOL_DLL_NAME QARNEVOL_OneStepCalibration_${QARNEVOL_WIN_BITS})
set(QARNEVOL_DEF_FILE ${QARNEVOL_WIN32_DIR}/${QARNEVOL_DLL_NAME}.def)
set(QARNEVOL_CHECK_DLL_NAME QARNEVOL_Check_${QARNEVOL_WIN_BITS})
set(QARNEVOL_CHECK_DEF_FILE ${QARNEVOL_WIN32_DIR}/${QARNEVOL_CHECK_DLL_NAME}.def)

# The DLLs, their import libraries and every program go to one folder, so that
# the loader finds the DLLs beside each program without any search path.
set(QARNEVOL_WIN32_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN})

# Both DLLs are made alike: their .def file as the export table, and DllMain as
# the entry point itself: no C runtime start-up runs before it, and neither
# library needs one (no constructors, no thread-local data, no heap).
function(qarnevol_make_dll target dll_name def_file)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/src/interface/dllmain.cpp
    ${def_file})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${dll_name}
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib"
    RUNTIME_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN}
    ARCHIVE_OUTPUT_DIRECTORY ${QARNEVOL_WIN32_BIN}
    LINK_DEPENDS ${def_file})
  target_link_options(${target} PRIVATE
    -nostartfiles -Wl,--entry,${QARNEVOL_DLL_ENTRY} $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
qarnevol_make_dll(QARNEVOL_OneStepCalibration ${QARNEVOL_DLL_NAME} ${QARNEVOL_DEF_FILE})
qarnevol_make_dll(QARNEVOL_Check ${QARNEVOL_CHECK_DLL_NAME} ${QARNEVOL_CHECK_DEF_FILE})

if(QARNEVOL_WIN_BITS EQUAL 32)
  # Hosts built by other compilers may call with the stack aligned to 4 bytes
  # only, while the SSE2 code here may keep 16-byte aligned spills: every
  # function of the libraries realigns its own frame where it needs to. (The x64
  # calling convention guarantees 16 bytes at every call.)
  foreach(target qarnevol_core QARNEVOL_OneStepCalibration qarnevol_check_core QARNEVOL_Check)
    target_compile_options(${target} PRIVATE -mstackrealign)
  endforeach()
endif()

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
  set(QARNEVOL_WINE_RUN ${QARNEVOL_WINE_DIR}/wine-run.sh)
  if(QARNEVOL_WIN_BITS EQUAL 64)
    list(APPEND QARNEVOL_WINE_RUN --win64)
  endif()
  list(APPEND QARNEVOL_WINE_RUN --prefix ${QARNEVOL_WINEPREFIX})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QARNEVOL_WINE_RUN})

  # Creating the prefix is slow (minutes where wine itself runs under emulation);
  # done once, as a fixture, so that no test's time limit pays for it.
  add_test(NAME ${QARNEVOL_WIN}_wineprefix COMMAND ${QARNEVOL_WINE_RUN} --init)
  set_tests_properties(${QARNEVOL_WIN}_wineprefix PROPERTIES
    FIXTURES_SETUP wineprefix TIMEOUT 720)

  # wine64 runs natively on x86-64. Where the kernel cannot run wine's 32-bit
  # loader, wine runs under qemu-i386 (.ci/wine/run-i386.sh), which runs no
  # program with a second thread.
  if(QARNEVOL_WIN_BITS EQUAL 64)
    set(QARNEVOL_I386_MODE "not needed")
    set(QARNEVOL_WINE_THREADS_DEFAULT ON)
  else()
    execute_process(COMMAND ${QARNEVOL_WINE_DIR}/run-i386.sh --probe ${QARNEVOL_WINEPREFIX}.i386
      OUTPUT_VARIABLE QARNEVOL_I386_MODE ERROR_VARIABLE QARNEVOL_I386_WHY
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(QARNEVOL_I386_MODE STREQUAL "none")
      message(WARNING "The Windows programs of the tests cannot run here: ${QARNEVOL_I386_WHY}")
    endif()
    if(QARNEVOL_I386_MODE STREQUAL "native")
      set(QARNEVOL_WINE_THREADS_DEFAULT ON)
    else()
      set(QARNEVOL_WINE_THREADS_DEFAULT OFF)
    endif()
  endif()
  set(QARNEVOL_WINE_THREADED_TESTS "Concurrency.*" CACHE STRING
    "GoogleTest filter of the unit tests that start threads")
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
