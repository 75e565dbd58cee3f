# Finds the peer JPEG-LS library (Debian's libcharls-dev, libcharls-dev:i386 for
# -m32) and provides it as the imported target jls_peer_library. Sets
# JLS_PEER_FOUND. A library that is there but cannot be linked by this compiler
# (a 64-bit library in a -m32 build, say) counts as missing; with JLS_REQUIRE_PEER
# (set by CI) a missing library stops the configuration instead of leaving the
# peer tests out.
option(JLS_REQUIRE_PEER "Fail the configuration when the peer library cannot be linked" OFF)
if(TARGET jls_peer_library)
  set(JLS_PEER_FOUND ON)
  return()
endif()
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(JLS_PEER_FOUND OFF)
find_path(JLS_PEER_INCLUDE_DIR charls/charls.h)
find_library(JLS_PEER_LIBRARY NAMES charls)
if(JLS_PEER_INCLUDE_DIR AND JLS_PEER_LIBRARY)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_INCLUDES ${JLS_PEER_INCLUDE_DIR})
  set(CMAKE_REQUIRED_LIBRARIES ${JLS_PEER_LIBRARY})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("
    #include <charls/charls.h>
    int main() { charls_jpegls_decoder_destroy(charls_jpegls_decoder_create()); return 0; }"
    JLS_PEER_LINKS)
  cmake_pop_check_state()
  if(JLS_PEER_LINKS)
    set(JLS_PEER_FOUND ON)
    add_library(jls_peer_library INTERFACE IMPORTED GLOBAL)
    set_target_properties(jls_peer_library PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${JLS_PEER_INCLUDE_DIR}
      INTERFACE_LINK_LIBRARIES ${JLS_PEER_LIBRARY})
  endif()
endif()
if(JLS_REQUIRE_PEER AND NOT JLS_PEER_FOUND)
  message(FATAL_ERROR "JLS_REQUIRE_PEER: the peer JPEG-LS library cannot be linked by this compiler "
                      "(install libcharls-dev, or libcharls-dev:i386 for -m32)")
endif()
