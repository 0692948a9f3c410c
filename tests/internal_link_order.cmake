# The recording host calls the exported CustomIO functions. In the white-box tests they come from
# the static vxhls_internal, so it must appear again after the support library on the link line.
foreach(source ${VXHLS_INTERNAL_TESTS})
  get_filename_component(name ${source} NAME_WE)
  target_link_libraries(internal_${name} PRIVATE vxhls_test_support vxhls_internal)
endforeach()
