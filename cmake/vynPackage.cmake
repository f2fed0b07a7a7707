# Debian packages of the install components (vynInstall.cmake), made by CPack's DEB generator
# (scripts/package, which also runs lintian on them):
#   libvyn0      the shared library, with its shlibs file and the ldconfig trigger
#   libvyn-dev   headers, static library, CMake package, vyn.pc; depends on libvyn0
#   vyn-tools    ssecat, vynws, sse-demo-server and their man pages
#   vyn-window   sse-client, the window; the only package that depends on Qt
# Each carries the copyright file and the changelog in /usr/share/doc/<package>/.
set(CPACK_PACKAGE_NAME vyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The maintainer named by the packages and their changelog; a distributor sets its own.
set(VYN_PACKAGE_CONTACT "vyn maintainers <maintainers@users.noreply.c-seed-32e2bc6c.example>"
    CACHE STRING "Maintainer of the Debian packages: NAME <ADDRESS>")
set(CPACK_PACKAGE_CONTACT "${VYN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Server-Sent Events client and the HTTP/1.1 library under it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools window)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Folders made by the install get the usual modes whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The libraries the programs link come from dpkg-shlibdeps. OpenSSL, GnuTLS and GSSAPI are
# loaded at run time, so they are named here for every package that holds the library's code:
# the programs link it statically.
set(vyn_loaded_at_run_time "libssl3, libgnutls30")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libvyn0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against this version runs with any later one of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${vyn_loaded_at_run_time}")
set(CPACK_DEBIAN_LIB_PACKAGE_SUGGESTS "libgssapi-krb5-2, gss-ntlmssp")
# The linker's cache is brought up to date once per dpkg run, through the trigger.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIB_DESCRIPTION "HTTP/1.1, Server-Sent Events and WebSocket client library
 vyn is a C++ library for streaming over HTTP/1.1: requests with TLS, proxies
 and authentication, a reconnecting Server-Sent Events source and a WebSocket
 client. This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvyn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libidn2-dev, libpsl-dev, zlib1g-dev, pkgconf | pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION "HTTP/1.1, Server-Sent Events and WebSocket client library (development)
 vyn is a C++ library for streaming over HTTP/1.1: requests with TLS, proxies
 and authentication, a reconnecting Server-Sent Events source and a WebSocket
 client. This package holds the headers, the static library, the CMake package
 and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vyn-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${vyn_loaded_at_run_time}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "libgssapi-krb5-2, gss-ntlmssp")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Server-Sent Events and WebSocket command-line tools
 ssecat prints an event stream as it arrives, validates it and times it;
 vynws talks to a WebSocket server; sse-demo-server serves event streams and
 WebSocket endpoints on 127.0.0.1 to try them with.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME vyn-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${vyn_loaded_at_run_time}")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "Server-Sent Events client window
 sse-client shows an event stream in a window: the request, the events as a
 table and the raw bytes.")

# The changelog and the copyright file of every package; only a component's own install
# (CPack's) puts them in, not `cmake --install` of the whole tree.
set(vyn_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
file(STRINGS ${vyn_changelog} vyn_changelog_top LIMIT_COUNT 1)
if(NOT vyn_changelog_top MATCHES "^vyn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with '${vyn_changelog_top}': its first entry must be for ${PROJECT_VERSION}")
endif()
configure_file(${vyn_changelog} ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
