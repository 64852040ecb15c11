# Install rules, a CMake package and a pkg-config file, so that a host build can
# take the library by find_package(QARNEVOL CONFIG) or pkg-config, from an
# installed prefix or straight from this build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Two targets in one package: the calibration (QARNEVOL::OneStepCalibration) and
# the check that judges its codes (QARNEVOL::Check), whose header includes the
# calibration's.
set_target_properties(QARNEVOL_OneStepCalibration PROPERTIES
  EXPORT_NAME OneStepCalibration
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/QARNEVOL_OneStepCalibration.h)
set_target_properties(QARNEVOL_Check PROPERTIES
  EXPORT_NAME Check
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/QARNEVOL_Check.h)
if(NOT WIN32)
  # 1.91 is the one version everywhere; hosts bind to the major version.
  set_target_properties(QARNEVOL_OneStepCalibration QARNEVOL_Check PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
add_library(QARNEVOL::OneStepCalibration ALIAS QARNEVOL_OneStepCalibration)
add_library(QARNEVOL::Check ALIAS QARNEVOL_Check)

set(QARNEVOL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QARNEVOL)

install(TARGETS QARNEVOL_OneStepCalibration QARNEVOL_Check EXPORT QARNEVOLTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QARNEVOLTargets NAMESPACE QARNEVOL:: DESTINATION ${QARNEVOL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QARNEVOLConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QARNEVOLConfig.cmake INSTALL_DESTINATION ${QARNEVOL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QARNEVOLConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QARNEVOLConfig.cmake
  ${PROJECT_BINARY_DIR}/QARNEVOLConfigVersion.cmake DESTINATION ${QARNEVOL_CMAKE_DIR})

# The build tree is a package too: point QARNEVOL_DIR at it.
export(EXPORT QARNEVOLTargets NAMESPACE QARNEVOL:: FILE ${PROJECT_BINARY_DIR}/QARNEVOLTargets.cmake)

# Relocatable: the prefix is found from where the .pc file lies, so an archive
# unpacked anywhere, or an install with --prefix, still works.
file(RELATIVE_PATH QARNEVOL_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
foreach(pc QARNEVOL_OneStepCalibration QARNEVOL_Check)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Python package and the qarnevol command, for people who are not developers of
# this project. The launcher runs /usr/bin/python3 (Debian's, the one with numpy; the
# python3 first on PATH may be another) on the package installed under the prefix,
# and a link beside the package leads it to the library, so the command works from
# any directory with nothing set in the environment. Paths are relative: a staged or
# unpacked install keeps working.
if(NOT WIN32)
  set(QARNEVOL_PYTHON_DIR ${CMAKE_INSTALL_LIBDIR}/qarnevol/python)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/qarnevol DESTINATION ${QARNEVOL_PYTHON_DIR}
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
  file(RELATIVE_PATH QARNEVOL_BIN_TO_PYTHON "/p/${CMAKE_INSTALL_BINDIR}"
    "/p/${QARNEVOL_PYTHON_DIR}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qarnevol @ONLY CONTENT [=[#!/usr/bin/python3
# The qarnevol command of an installed QARNEVOL library.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                "@QARNEVOL_BIN_TO_PYTHON@"))
from qarnevol.cli import main  # noqa: E402

status = main()
if "qarnevol.lot" in sys.modules:
    sys.modules["qarnevol.lot"].leave(status)
sys.exit(status)
]=])
  install(PROGRAMS ${PROJECT_BINARY_DIR}/qarnevol DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The check library beside it, where the package looks for it: in the
  # calibration library's directory.
  foreach(lib QARNEVOL_OneStepCalibration QARNEVOL_Check)
    file(RELATIVE_PATH QARNEVOL_PACKAGE_TO_LIB "/p/${QARNEVOL_PYTHON_DIR}/qarnevol"
      "/p/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:${lib}>")
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QARNEVOL_PYTHON_DIR}/qarnevol/$<TARGET_LINKER_FILE_NAME:${lib}>\")
      message(STATUS \"Installing: \${link}\")
      file(CREATE_LINK \"${QARNEVOL_PACKAGE_TO_LIB}\" \"\${link}\" SYMBOLIC)")
  endforeach()
  # Compiled now, as root may write there: a user's run could not save its compiled
  # modules, and would compile them all again on every start (about 0.1 s).
  install(CODE "
    if(EXISTS /usr/bin/python3)
      execute_process(COMMAND /usr/bin/python3 -m compileall -q
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QARNEVOL_PYTHON_DIR}/qarnevol\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
