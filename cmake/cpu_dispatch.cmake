# Run-time choice of the line coders' instruction set (src/codestream/line_coders.h).
# With GCC on x86 the line coder files are compiled a second time for processors
# with LZCNT, BMI1 and BMI2, and the library picks, at its first line, the build
# the processor runs: a 32-bit build still runs on every i686, and one with these
# instructions gains about a tenth. OFF builds the baseline line coders only.
set(JLS_CPU_DISPATCH_DEFAULT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(JLS_CPU_DISPATCH_DEFAULT ON)
endif()
option(JLS_CPU_DISPATCH "Add line coders for processors with LZCNT, BMI1 and BMI2, chosen at run time"
       ${JLS_CPU_DISPATCH_DEFAULT})
if(JLS_CPU_DISPATCH)
  add_compile_definitions(JLS_CPU_DISPATCH=1)
else()
  add_compile_definitions(JLS_CPU_DISPATCH=0)
endif()
# The files compiled once for each build, relative to src/.
set(JLS_LINE_CODER_SOURCES decode/component_line.cpp decode/sample_interleaved_line.cpp
    encode/component_line.cpp encode/sample_interleaved_line.cpp)
