# cmake --install: the library, its header, a pkg-config file, a CMake package (find_package(vxhls)
# gives vxhls::vxhls), the C# binding's sources and the host programs with their man pages and
# the camera service's systemd unit. Every file belongs to one of three components, which are the Debian packages
# (cmake/package-debian.cmake): runtime (the shared library), development (what a host builds with)
# and tools.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VXHLS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vxhls)

install(TARGETS vxhls EXPORT vxhlsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/vxhls.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT vxhlsTargets NAMESPACE vxhls:: FILE vxhlsTargets.cmake
  DESTINATION ${VXHLS_CMAKE_DIR} COMPONENT development)

file(WRITE ${CMAKE_BINARY_DIR}/vxhlsConfig.cmake.in [=[
@PACKAGE_INIT@
# vxhls::vxhls: the shared library with include/vxhls.h. FFmpeg is its own private dependency.
include("${CMAKE_CURRENT_LIST_DIR}/vxhlsTargets.cmake")
check_required_components(vxhls)
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/vxhlsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vxhlsConfig.cmake INSTALL_DESTINATION ${VXHLS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vxhlsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vxhlsConfig.cmake ${CMAKE_BINARY_DIR}/vxhlsConfigVersion.cmake
  DESTINATION ${VXHLS_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so that `cmake --install --prefix`
# and a moved installation give the right paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VXHLS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(VXHLS_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VXHLS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VXHLS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VXHLS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VXHLS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vxhls.pc @ONLY CONTENT [=[
prefix=@VXHLS_PC_PREFIX@
libdir=@VXHLS_PC_LIBDIR@
includedir=@VXHLS_PC_INCLUDEDIR@

Name: vxhls
Description: Live HTTP Live Streaming from compressed video and AAC packets, through host callbacks
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lvxhls
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_BINARY_DIR}/vxhls.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The C# binding goes with the header, as sources: a host compiles it into its own program.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/dotnet/src ${PROJECT_SOURCE_DIR}/bindings/dotnet/samples
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vxhls/dotnet COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/README.md
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/Vxhls.Net.csproj
  ${PROJECT_SOURCE_DIR}/bindings/dotnet/Vxhls.Net.dll.config
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vxhls/dotnet COMPONENT development)

if(TARGET vxhls-segment)
  install(TARGETS vxhls-segment RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # In a folder the loader searches anyway (a /usr installation) the tool needs no search path of
  # its own, and Debian forbids one there.
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set_target_properties(vxhls-segment PROPERTIES INSTALL_RPATH "")
  endif()
  # Man pages are installed compressed, as man reads them and as Debian ships them.
  find_program(VXHLS_GZIP gzip)
  set(man_page ${PROJECT_SOURCE_DIR}/tools/vxhls-segment.1)
  if(VXHLS_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/vxhls-segment.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${man_page} ${CMAKE_BINARY_DIR}/man/vxhls-segment.1
      COMMAND ${VXHLS_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/vxhls-segment.1
      DEPENDS ${man_page} VERBATIM)
    add_custom_target(vxhls-segment-man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/vxhls-segment.1.gz)
    set(man_page ${CMAKE_BINARY_DIR}/man/vxhls-segment.1.gz)
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  # The camera service: one instance per config file in /etc/vxhls.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/vxhls-segment@.service
    DESTINATION lib/systemd/system COMPONENT tools)
endif()
