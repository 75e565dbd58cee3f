# Module definition files of the 32-bit Windows build.
#
# The kernel and colour stand-ins export their services by ordinal only (NONAME),
# and the filter imports them by ordinal; both come from the lists in
# src/host/host_ordinals.h. The kernel's test controls are exported by name. The
# filter exports exactly its five entry points, undecorated.

set(JLS_ORDINALS_HEADER ${PROJECT_SOURCE_DIR}/src/host/host_ordinals.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JLS_ORDINALS_HEADER}
             ${PROJECT_SOURCE_DIR}/host/tavkern_controls.h)

# Writes LIBRARY.def exporting the services of LIST (JLS_KERNEL_SERVICES or
# JLS_COLOR_SERVICES) by ordinal, plus the names in EXTRA_NAMES.
function(jls_write_service_def list library out_file)
  file(READ ${JLS_ORDINALS_HEADER} header)
  string(REGEX MATCH "#define ${list}\\(X\\)[^#]*" block "${header}")
  string(REGEX MATCHALL "X\\(([A-Za-z]+), ([0-9]+), ([0-9]+)\\)" entries "${block}")
  if(NOT entries)
    message(FATAL_ERROR "no services found for ${list} in ${JLS_ORDINALS_HEADER}")
  endif()
  set(text "LIBRARY ${library}.dll\nEXPORTS\n")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "X\\(([A-Za-z]+), ([0-9]+), ([0-9]+)\\)" "\\1@\\3 @\\2 NONAME" line "${entry}")
    string(APPEND text "  ${line}\n")
  endforeach()
  foreach(name IN LISTS ARGN)
    string(APPEND text "  ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out_file} CONTENT "${text}" @ONLY)
endfunction()

# The names of the kernel stand-in's test controls, read from their header.
function(jls_kernel_control_names out_var)
  file(READ ${PROJECT_SOURCE_DIR}/host/tavkern_controls.h controls)
  string(REGEX MATCHALL "TAVKERN_CONTROL [^(;]*[ *](Tavkern[A-Za-z]+)\\(" found "${controls}")
  set(names)
  foreach(item IN LISTS found)
    string(REGEX REPLACE ".*[ *](Tavkern[A-Za-z]+)\\($" "\\1" name "${item}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

set(JLS_DEF_DIR ${PROJECT_BINARY_DIR}/def)
jls_kernel_control_names(JLS_KERNEL_CONTROL_NAMES)
jls_write_service_def(JLS_KERNEL_SERVICES Tavkern ${JLS_DEF_DIR}/Tavkern.def ${JLS_KERNEL_CONTROL_NAMES})
jls_write_service_def(JLS_COLOR_SERVICES Tavcolor ${JLS_DEF_DIR}/Tavcolor.def)
