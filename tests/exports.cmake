# The shared library exports the nine functions of the public header and nothing else: read from
# the ELF dynamic symbols on Linux, from the PE export table (and its imports) on Windows.
if(WIN32)
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  endif()
  add_test(NAME exports_exactly_nine
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:vxhls>
            -P ${PROJECT_SOURCE_DIR}/scripts/check-pe-exports.cmake)
else()
  if(NOT CMAKE_NM)
    find_program(CMAKE_NM nm REQUIRED)
  endif()
  add_test(NAME exports_exactly_nine
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vxhls>
            -P ${PROJECT_SOURCE_DIR}/scripts/check-exports.cmake)
endif()
