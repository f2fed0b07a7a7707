# Debian packages of an installed tree (cpack -G DEB in the build folder; scripts/package):
# vyn with the shared library, the programs and their man pages, and libvyn-dev with the
# headers, the static library, the CMake package and vyn.pc.
set(CPACK_PACKAGE_NAME vyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vyn developers <vyn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Server-Sent Events client and the HTTP/1.1 library under it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The libraries the programs link come from dpkg-shlibdeps; OpenSSL, GnuTLS and GSSAPI
# are loaded at run time, so they are named here.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vyn)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libssl3, libgnutls30")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "libgssapi-krb5-2, gss-ntlmssp")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvyn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libidn2-dev, libpsl-dev, zlib1g-dev, pkgconf | pkg-config")
include(CPack)
