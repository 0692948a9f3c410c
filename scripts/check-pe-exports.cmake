# Passes only when the Windows DLL exports exactly the nine functions of the public header under
# their undecorated names, and imports from nothing but the three FFmpeg DLLs, KERNEL32 and msvcrt
# (the C and C++ runtimes of the compiler are linked in statically).
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DLIBRARY=<vxhls.dll> -P scripts/check-pe-exports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -P check-pe-exports.cmake")
endif()

set(expected_exports
  CustomIOCreate CustomIOGetManagedOpaque CustomIORelease CustomIOSetManagedOpaque
  CustomIoFactoryCreate CustomIoFactoryRelease
  HlsMuxerCreate HlsMuxerRelease HlsMuxerWriteDataPacket)
set(expected_imports avcodec-59.dll avformat-59.dll avutil-57.dll kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}: ${errors}")
endif()

set(exports "")
set(imports "")
set(in_name_table FALSE)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_name_table TRUE)
  elseif(in_name_table AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_name_table)
    set(in_name_table FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
  endif()
endforeach()

function(compare what found expected)
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    set(extra ${found})
    if(expected)
      list(REMOVE_ITEM extra ${expected})
    endif()
    set(missing ${expected})
    if(found)
      list(REMOVE_ITEM missing ${found})
    endif()
    message(FATAL_ERROR "${what} of ${LIBRARY} differ\n  not expected: ${extra}\n  missing: ${missing}")
  endif()
endfunction()
compare("exported names" "${exports}" "${expected_exports}")
compare("imported DLLs" "${imports}" "${expected_imports}")
message(STATUS "exactly the nine functions are exported; imports: ${imports}")
