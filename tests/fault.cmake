# The allocation-failure sweep: an executable that interposes FFmpeg's allocators and the C++
# allocator, so it exports its symbols to the shared libraries it loads. ELF symbol interposition
# has no counterpart for DLLs, so the sweep runs on Linux only.
if(NOT WIN32)
  vxhls_add_test_binary(fault_alloc_sweep_test ${CMAKE_CURRENT_SOURCE_DIR}/fault/alloc_sweep_test.cpp
                        vxhls)
  set_target_properties(fault_alloc_sweep_test PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(fault_alloc_sweep_test PRIVATE ${CMAKE_DL_LIBS})
endif()
