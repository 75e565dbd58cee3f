# The layers of src/ and the folders each may include, lowest first. Every
# folder is built as an object library whose include path holds only its own
# folder and the folders listed for it, so an include that points up (or
# sideways) does not compile. Each folder is reached through a directory of
# its own in the build tree (layers/<folder>/<folder> links to src/<folder>),
# because the sources include headers as "<folder>/<file>.h".
set(JLS_SOURCE_LAYERS host codestream model decode encode filter codec)
set(JLS_LAYER_DEPENDS_host "")
set(JLS_LAYER_DEPENDS_codestream host)
set(JLS_LAYER_DEPENDS_model codestream host)
set(JLS_LAYER_DEPENDS_decode model codestream host)
set(JLS_LAYER_DEPENDS_encode model codestream host)
set(JLS_LAYER_DEPENDS_filter decode encode model codestream host)
set(JLS_LAYER_DEPENDS_codec decode encode model codestream host)

set(JLS_LAYER_ROOT ${PROJECT_BINARY_DIR}/layers)
foreach(layer ${JLS_SOURCE_LAYERS})
  file(MAKE_DIRECTORY ${JLS_LAYER_ROOT}/${layer})
  if(NOT EXISTS ${JLS_LAYER_ROOT}/${layer}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${JLS_LAYER_ROOT}/${layer}/${layer} SYMBOLIC)
  endif()
endforeach()

# The include directories of a layer: its own root, then those of the layers
# it may use, then the public headers.
function(jls_layer_includes layer out)
  set(dirs ${JLS_LAYER_ROOT}/${layer})
  foreach(dependency ${JLS_LAYER_DEPENDS_${layer}})
    list(APPEND dirs ${JLS_LAYER_ROOT}/${dependency})
  endforeach()
  list(APPEND dirs ${PROJECT_SOURCE_DIR}/include)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
