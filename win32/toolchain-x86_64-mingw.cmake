# 64-bit Windows (x64): QARNEVOL_OneStepCalibration_64.dll.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QARNEVOL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
