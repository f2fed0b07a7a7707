# What `cmake --install` puts under the prefix, in four components that are also the Debian
# packages (vynPackage.cmake): lib, the shared library; dev, its headers under include/vyn/,
# the static library, a CMake package (find_package(vyn CONFIG): vyn::vyn, vyn::vyn_static)
# and the pkg-config file vyn.pc; tools, ssecat, vynws and sse-demo-server with their man
# pages (vynManPages.cmake); window, sse-client, the only one that needs Qt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vyn vyn_shared EXPORT vynTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${VYN_INSTALLED_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vyn COMPONENT dev)
install(TARGETS ssecat vynws sse-demo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS sse-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vyn)
install(EXPORT vynTargets NAMESPACE vyn:: DESTINATION ${config_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vynConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vynConfig.cmake INSTALL_DESTINATION ${config_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vynConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vynConfig.cmake ${PROJECT_BINARY_DIR}/vynConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT dev)

# The prefix is found from the file's own place, so the tree can be moved or packaged.
file(RELATIVE_PATH VYN_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VYN_PC_UP "${VYN_PC_UP}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vyn.pc.in ${PROJECT_BINARY_DIR}/vyn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vyn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
