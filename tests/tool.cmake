# vxhls-segment end to end, and the pieces it is made of: tests/tool/.
if(TARGET vxhls-segment)
  add_subdirectory(tool)
endif()
