# Install rules: the filter, the host stand-ins, the jls program and the public
# header, with a CMake package (find_package(jlsfilter) gives jlsfilter::jlsfilter)
# and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS jlsfilter Tavkern Tavcolor EXPORT jlsfilterTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS jls RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/jlsfilter/jlsfilter.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jlsfilter)

set(JLS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jlsfilter)
install(EXPORT jlsfilterTargets NAMESPACE jlsfilter:: DESTINATION ${JLS_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/jlsfilterConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/jlsfilterTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/jlsfilterConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/jlsfilterConfig.cmake ${PROJECT_BINARY_DIR}/jlsfilterConfigVersion.cmake
        DESTINATION ${JLS_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/jlsfilter.pc.in ${PROJECT_BINARY_DIR}/jlsfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/jlsfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed programs and the filter find the libraries beside them.
if(NOT WIN32)
  set_target_properties(jls PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(jlsfilter PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
