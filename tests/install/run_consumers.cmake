# Installs the build into a fresh prefix, moves the installed tree elsewhere,
# and builds and runs the consumer program against the moved tree twice: once
# with the flags pkg-config gives, once through find_package(jlsfilter).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... [-DC_FLAGS=...]
#         [-DTOOLCHAIN_FILE=...] -P run_consumers.cmake
foreach(required BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(staged ${WORK_DIR}/staged)
set(prefix ${WORK_DIR}/moved)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
file(RENAME ${staged} ${prefix})

# Only the public headers are installed; the stand-ins' test controls are not.
file(GLOB_RECURSE headers RELATIVE ${prefix} ${prefix}/*.h)
list(SORT headers)
if(NOT headers STREQUAL "include/jlsfilter/codec.h;include/jlsfilter/jlsfilter.h;include/jlsfilter/toolkit.h")
  message(FATAL_ERROR "installed headers: ${headers}")
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/jlsfilter.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one jlsfilter.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
file(GLOB sonames ${lib_dir}/libjlsfilter.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned libjlsfilter.so.N in ${lib_dir}")
endif()

# pkg-config, looking at the moved tree only.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH= pkg-config --cflags --libs jlsfilter)
string(STRIP "${last_output}" pc_flags)
if(NOT pc_flags MATCHES "${prefix}" OR pc_flags MATCHES "/usr/local")
  message(FATAL_ERROR "pkg-config does not point into the moved tree: ${pc_flags}")
endif()
separate_arguments(pc_list UNIX_COMMAND "${pc_flags}")
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH= pkg-config --modversion jlsfilter)
string(STRIP "${last_output}" pc_version)
run(${C_COMPILER} ${c_flags} -std=c11 -Wall -Wextra -Werror ${SOURCE_DIR}/consumer.c ${pc_list}
    -Wl,-rpath,${lib_dir} -o ${WORK_DIR}/consumer-pkg-config)
run(${WORK_DIR}/consumer-pkg-config ${WORK_DIR}/pkg-config.jls)
message(STATUS "pkg-config consumer: ${last_output}")
# The library the program runs with is the version the package describes.
if(NOT last_output MATCHES "consumer: ok, library ${pc_version}\n")
  message(FATAL_ERROR "the consumer ran with another library than version ${pc_version}: ${last_output}")
endif()

# find_package(jlsfilter).
set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" ${toolchain})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer ${WORK_DIR}/cmake.jls)
message(STATUS "CMake consumer: ${last_output}")
