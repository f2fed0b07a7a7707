# The man pages of ssecat, vynws and sse-demo-server, made from their --help by help2man
# (Debian package help2man) and the sections in docs/man/<program>.h2m, so that a
# page never lists other options than the program takes. They are installed compressed, as
# Debian's policy asks (gzip -9n: no name or time stamp, so a rebuild gives the same bytes).
include(GNUInstallDirs)
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is missing (Debian package help2man); scripts/install-deps installs it")
endif()

set(man_pages)
foreach(program IN ITEMS ssecat vynws sse-demo-server)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(sections ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    # The programs have no --version: the library's version stands for it.
    COMMAND ${HELP2MAN} --no-info --section 1 --version-string ${PROJECT_VERSION} --include ${sections}
            --output ${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nkf ${page}
    DEPENDS ${program} ${sections}
    COMMENT "Man page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
