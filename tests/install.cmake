# cmake --install and a host built against the installed library (find_package and pkg-config).
# Not in sanitizer builds: a host built without the sanitizer cannot load an instrumented library.
# Not in a cross build: the consumer is built and run with the build machine's own compiler.
if(NOT VXHLS_SANITIZE AND NOT VXHLS_TSAN AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSCRATCH=${CMAKE_BINARY_DIR}/install-test
            -P ${PROJECT_SOURCE_DIR}/tests/install/check.cmake)
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 300)
endif()
