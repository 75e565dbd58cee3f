# Install rules: the filter, the codec calls, the host stand-ins, the jls
# program, the public headers and the licence, with a CMake package
# (find_package(jlsfilter) gives jlsfilter::jlsfilter, jlsfilter::jlsfilter_codec,
# jlsfilter::Tavkern and jlsfilter::Tavcolor) and a relocatable pkg-config file.
# The stand-ins' test controls (host/tavkern_controls.h) are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS jlsfilter jlsfilter_codec Tavkern Tavcolor EXPORT jlsfilterTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS jls RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/jlsfilter/jlsfilter.h ${PROJECT_SOURCE_DIR}/include/jlsfilter/codec.h
              ${PROJECT_SOURCE_DIR}/include/jlsfilter/toolkit.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jlsfilter)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jlsfilter)

set(JLS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jlsfilter)
install(EXPORT jlsfilterTargets NAMESPACE jlsfilter:: DESTINATION ${JLS_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/jlsfilterConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/jlsfilterTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/jlsfilterConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/jlsfilterConfig.cmake ${PROJECT_BINARY_DIR}/jlsfilterConfigVersion.cmake
        DESTINATION ${JLS_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that an installed
# tree can be moved: prefix is the pkgconfig folder's way back up to the prefix.
set(JLS_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${JLS_PC_DIR}")
  set(JLS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH JLS_PC_UP "/jlsfilter-prefix/${JLS_PC_DIR}" "/jlsfilter-prefix")
  string(REGEX REPLACE "/$" "" JLS_PC_UP "${JLS_PC_UP}")
  set(JLS_PC_PREFIX "\${pcfiledir}/${JLS_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(JLS_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(JLS_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
# Windows programs take the codec calls from the static jlsfilter_codec.
set(JLS_PC_CODEC_LIBS "")
if(WIN32)
  set(JLS_PC_CODEC_LIBS " -ljlsfilter_codec")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/jlsfilter.pc.in ${PROJECT_BINARY_DIR}/jlsfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/jlsfilter.pc DESTINATION ${JLS_PC_DIR})

# Installed programs and the filter find the libraries beside them.
if(NOT WIN32)
  set_target_properties(jls PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(jlsfilter PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
