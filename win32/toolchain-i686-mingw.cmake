# 32-bit Windows (x86): QARNEVOL_OneStepCalibration_32.dll.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QARNEVOL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
