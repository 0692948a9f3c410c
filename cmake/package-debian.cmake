# cpack -G DEB: one Debian package per install component (cmake/install.cmake), built by
# scripts/package-debian from a build configured for /usr:
#   libvxhls<major>  runtime: libvxhls.so.<major> and its real file, with the soname
#   libvxhls-dev     development: header, libvxhls.so link, pkg-config file, CMake package
#   vxhls-tools      tools: vxhls-segment, its man page and the camera service
#                    vxhls-segment@.service with its user vxhls
# Dependencies on FFmpeg's runtime packages come from dpkg-shlibdeps; the header needs nothing of
# FFmpeg, so libvxhls-dev depends on the library package alone.
set(VXHLS_PACKAGE_MAINTAINER "vxhls maintainers <maintainers@vxhls.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(VXHLS_RUNTIME_PACKAGE libvxhls${PROJECT_VERSION_MAJOR})
set(debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)

# The changelog's newest entry names the version that is packaged.
file(STRINGS ${debian_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vxhls \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog must start with an entry for ${PROJECT_VERSION} "
                      "(the version in include/vxhls.h); it starts: ${changelog_head}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vxhls)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VXHLS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg-shlibdeps resolves the tool's libvxhls.so.0 from the build folder; the tool's dependency on
# the library package is the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# A host built against this version needs it or a later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Packages of one build depend on each other at exactly their version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VXHLS_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig runs through dpkg's trigger. CPack's own postinst and postrm call it too, redundantly.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "live HTTP Live Streaming from compressed video and AAC packets
vxhls turns a live feed of already-compressed video packets (H.264, HEVC,
MPEG-4, MJPEG, MxPEG), with or without AAC audio, into HTTP Live Streaming:
MPEG-TS segments cut on key frames about every second and a version-3 M3U8
playlist rewritten after every segment. The host supplies every byte sink
through callbacks; the library never opens a file or a socket. It muxes with
FFmpeg's libavformat.
.
This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvxhls-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "live HTTP Live Streaming library - development files
vxhls turns a live feed of already-compressed video and AAC packets into
HTTP Live Streaming (MPEG-TS segments and an M3U8 playlist) through host
callbacks.
.
This package contains the C header vxhls.h, the pkg-config file and the
CMake package (find_package(vxhls) gives the target vxhls::vxhls) to build
a host against the library, and the sources of its C# binding with a sample
host in /usr/share/vxhls/dotnet.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vxhls-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# The camera service's user is made at configure time, the Debian way; like every system user it
# stays after a purge (files it owned may remain).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${debian_dir}/tools/postinst)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "segment video files and live streams into HTTP Live Streaming
vxhls-segment reads anything FFmpeg's libavformat opens (files, RTSP, UDP,
HTTP or SRT sources) and writes an HLS presentation with libvxhls: MPEG-TS
segments cut on key frames about every second and a playlist that is
replaced atomically after every segment, so a web server can serve the
folder while it is being written. Video: H.264, HEVC, MPEG-4 Visual, MJPEG
or MxPEG; audio: AAC-LC.
.
The systemd unit vxhls-segment@.service runs one camera per instance, from
/etc/vxhls/NAME.conf, as the unprivileged user vxhls with its output in
/var/lib/vxhls/NAME.")

set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET vxhls-segment)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

# Every package carries its copyright and changelog in /usr/share/doc/<package>; a plain
# `cmake --install` leaves them out (EXCLUDE_FROM_ALL), the component installs of cpack take them.
find_program(VXHLS_GZIP gzip REQUIRED)
set(doc_build_dir ${CMAKE_BINARY_DIR}/debian-doc)
add_custom_command(OUTPUT ${doc_build_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${debian_dir}/changelog ${doc_build_dir}/changelog
  COMMAND ${VXHLS_GZIP} -9 -n -f ${doc_build_dir}/changelog
  DEPENDS ${debian_dir}/changelog VERBATIM)
add_custom_target(vxhls-debian-changelog ALL DEPENDS ${doc_build_dir}/changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${debian_dir}/copyright ${doc_build_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
