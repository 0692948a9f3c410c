# Passes only when the shared library defines exactly the nine exported functions and nothing
# else (no C++ symbols, no internal helpers), apart from the symbols every linker adds.
#   cmake -DNM=<nm> -DLIBRARY=<libvxhls.so> -P scripts/check-exports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<shared library> -P check-exports.cmake")
endif()

set(expected
  CustomIOCreate CustomIOGetManagedOpaque CustomIORelease CustomIOSetManagedOpaque
  CustomIoFactoryCreate CustomIoFactoryRelease
  HlsMuxerCreate HlsMuxerRelease HlsMuxerWriteDataPacket)
set(linker_symbols _init _fini __bss_start _edata _end)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>", with an optional "@VERSION" after the name.
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  # Type A marks absolute symbols such as symbol-version nodes: neither function nor data.
  if(CMAKE_MATCH_1 STREQUAL "A" OR name IN_LIST linker_symbols)
    continue()
  endif()
  list(APPEND found "${name}")
endforeach()
list(SORT found)
list(SORT expected)

if(NOT found STREQUAL expected)
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(found)
    list(REMOVE_ITEM missing ${found})
  endif()
  message(FATAL_ERROR "exported symbols differ from the nine functions\n"
                      "  not expected: ${extra}\n  missing: ${missing}")
endif()
message(STATUS "exactly the nine functions are exported")
