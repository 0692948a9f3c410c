# Installs the build into a scratch prefix and builds the C host example against the installed
# library twice, as a host project would: with find_package(vxhls) and with pkg-config. Each
# build runs and must leave a closed playlist. The tool is installed and runs from there too.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -P check.cmake
foreach(variable BUILD_DIR SOURCE_DIR SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check.cmake needs -D${variable}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${work_dir})
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_closed_playlist folder)
  file(READ ${folder}/live.m3u8 playlist)
  if(NOT playlist MATCHES "^#EXTM3U\n.*live0\\.ts\n.*#EXT-X-ENDLIST\n$")
    message(FATAL_ERROR "${folder}/live.m3u8 is not a closed playlist:\n${playlist}")
  endif()
endfunction()

set(work_dir ${SCRATCH})
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(example ${SOURCE_DIR}/tests/install/host_example.c)

# find_package(vxhls)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${SCRATCH}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DHOST_SOURCE=${example} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
set(work_dir ${SCRATCH}/cmake-run)
file(MAKE_DIRECTORY ${work_dir}/out)
run(${SCRATCH}/consumer/host_example)
expect_closed_playlist(${work_dir}/out)

# pkg-config --cflags --libs vxhls
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/vxhls.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no vxhls.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(work_dir ${SCRATCH})
run(${PKG_CONFIG} --cflags --libs vxhls)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${PKG_CONFIG} --variable=libdir vxhls)
string(STRIP "${run_output}" libdir)
run(${CC} -std=c11 -Wall -Wextra -Werror ${example} ${flags} -Wl,-rpath,${libdir}
    -o ${SCRATCH}/host_example_pc)
set(work_dir ${SCRATCH}/pc-run)
file(MAKE_DIRECTORY ${work_dir}/out)
run(${SCRATCH}/host_example_pc)
expect_closed_playlist(${work_dir}/out)

# The installed tool finds the installed library, and has its man page.
run(${prefix}/bin/vxhls-segment --version)
if(NOT run_output MATCHES "^vxhls-segment ")
  message(FATAL_ERROR "the installed vxhls-segment does not run: ${run_output}")
endif()
if(NOT EXISTS ${prefix}/share/man/man1/vxhls-segment.1.gz)
  message(FATAL_ERROR "no man page share/man/man1/vxhls-segment.1.gz under ${prefix}")
endif()

# The README shows the example verbatim.
file(READ ${example} example_text)
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "${example_text}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not show tests/install/host_example.c as it is")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "installed package, pkg-config file and tool work")
