# Build-type flags for GCC and Clang, read by CMake while it enables each
# language (CMAKE_USER_MAKE_RULES_OVERRIDE), so that a value given on the command
# line still wins. RelWithDebInfo, the default build type, is the fast build with
# symbols: -O3 where CMake would use -O2, which leaves the 32-bit line coders
# about a fifth slower; -g changes no generated code.
set(JLS_RELWITHDEBINFO_FLAGS "-O3 -g -DNDEBUG")
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_ID MATCHES "GNU|Clang")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "${JLS_RELWITHDEBINFO_FLAGS}")
    # A build folder configured before this file existed holds CMake's own -O2
    # default in its cache; move it to the fast flags too.
    if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
      set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${JLS_RELWITHDEBINFO_FLAGS}" CACHE STRING
          "Flags used by the ${lang} compiler during RELWITHDEBINFO builds." FORCE)
    endif()
  endif()
endforeach()
