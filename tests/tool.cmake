# The vxhls-segment tests run the built tool as a user does; they learn where it is from here.
if(TARGET api_tool_test)
  if(TARGET vxhls-segment)
    target_compile_definitions(api_tool_test PRIVATE
      VXHLS_SEGMENT_TOOL="$<TARGET_FILE:vxhls-segment>")
    add_dependencies(api_tool_test vxhls-segment)
  endif()
endif()
