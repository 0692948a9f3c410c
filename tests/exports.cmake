# The shared library exports the nine functions of the public header and nothing else.
if(NOT CMAKE_NM)
  find_program(CMAKE_NM nm REQUIRED)
endif()
add_test(NAME exports_exactly_nine
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vxhls>
          -P ${PROJECT_SOURCE_DIR}/scripts/check-exports.cmake)
