# Programs of the Windows build run under Wine (the toolchain's emulator) in a
# prefix of this build folder's own, with no dialogs, no display and no debug
# output, whether CTest, a test script or a developer starts them.
if(CMAKE_CROSSCOMPILING_EMULATOR STREQUAL "wine")
  set(JLS_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY WINEPREFIX=${JLS_WINE_PREFIX}
      WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" WINEARCH=win32 wine)
endif()
# The test programs are listed when CTest runs, not while building, so that the
# build needs no emulator.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
