# Install rules, a CMake package and a pkg-config file, so that a host build can
# take the library by find_package(QARNEVOL CONFIG) or pkg-config, from an
# installed prefix or straight from this build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(QARNEVOL_OneStepCalibration PROPERTIES
  EXPORT_NAME OneStepCalibration
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/QARNEVOL_OneStepCalibration.h)
if(NOT WIN32)
  # 1.91 is the one version everywhere; hosts bind to the major version.
  set_target_properties(QARNEVOL_OneStepCalibration PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
add_library(QARNEVOL::OneStepCalibration ALIAS QARNEVOL_OneStepCalibration)

set(QARNEVOL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QARNEVOL)

install(TARGETS QARNEVOL_OneStepCalibration EXPORT QARNEVOLTargets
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
configure_file(${PROJECT_SOURCE_DIR}/cmake/QARNEVOL_OneStepCalibration.pc.in
  ${PROJECT_BINARY_DIR}/QARNEVOL_OneStepCalibration.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QARNEVOL_OneStepCalibration.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
