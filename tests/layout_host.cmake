# A host in plain C that knows the records only by their documented byte layouts: it declares the
# nine functions itself and never includes the public header.
add_executable(layout_host ${CMAKE_CURRENT_SOURCE_DIR}/layout_host/layout_host.c)
set_target_properties(layout_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(layout_host PRIVATE ${VXHLS_WARNINGS})
# The shared library by its file alone (its import library on Windows), so that none of its
# include folders reach the host.
target_link_libraries(layout_host PRIVATE $<TARGET_LINKER_FILE:vxhls> PkgConfig::FFMPEG)
add_dependencies(layout_host vxhls)
add_test(NAME layout_host COMMAND layout_host)
set_tests_properties(layout_host PROPERTIES TIMEOUT 120)
