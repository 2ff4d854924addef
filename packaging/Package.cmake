# The Debian package: `cmake --build build --target package` makes
# build/pelvorin-server_<version>_<arch>.deb. The install rules here lay out
# that package (installed from /), not an install into /usr/local.

set(PACKAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(PACKAGE_STAGE ${CMAKE_CURRENT_BINARY_DIR}/package-files)
set(PACKAGE_LIB_DIR usr/lib/pelvorin-server)
set(PACKAGE_DOC_DIR usr/share/doc/pelvorin-server)
file(MAKE_DIRECTORY ${PACKAGE_STAGE}/man)
find_program(GZIP_PROGRAM gzip REQUIRED)

# The changelog names the version the project states; a release bumps both.
file(STRINGS ${PACKAGE_DIR}/changelog CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT CHANGELOG_TOP MATCHES "^pelvorin-server \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}: ${CHANGELOG_TOP}")
endif()

# The unit comes from the installer's own generator, for the packaged path.
add_executable(pelvorin-package-unit ${PACKAGE_DIR}/PackageUnit.cpp)
target_link_libraries(pelvorin-package-unit PRIVATE pelvorin_core)
add_custom_command(OUTPUT ${PACKAGE_STAGE}/PelvorinService.service
  COMMAND pelvorin-package-unit /${PACKAGE_LIB_DIR}/pelvorin-server ${PACKAGE_STAGE}/PelvorinService.service
  DEPENDS pelvorin-package-unit VERBATIM)

# gzip -n leaves out the name and time, so that the package is reproducible.
function(package_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${folder}/${name}
    DEPENDS ${source} VERBATIM)
endfunction()

package_gzip(${PACKAGE_DIR}/changelog ${PACKAGE_STAGE}/changelog.gz)
set(PACKAGE_GENERATED ${PACKAGE_STAGE}/PelvorinService.service ${PACKAGE_STAGE}/changelog.gz)

# Every manual page in docs/man, so that each tool's page ships with it.
file(GLOB MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/*.[1-8])
foreach(page IN LISTS MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  package_gzip(${page} ${PACKAGE_STAGE}/man/${name}.gz)
  list(APPEND PACKAGE_GENERATED ${PACKAGE_STAGE}/man/${name}.gz)
  install(FILES ${PACKAGE_STAGE}/man/${name}.gz DESTINATION usr/share/man/man${section} COMPONENT pelvorin-server)
endforeach()
add_custom_target(pelvorin-package-files ALL DEPENDS ${PACKAGE_GENERATED})

# The server reads server.cfg beside itself: a link to the conffile in /etc.
file(CREATE_LINK /etc/pelvorin-server/server.cfg ${PACKAGE_STAGE}/server.cfg SYMBOLIC)
install(TARGETS pelvorin-server DESTINATION ${PACKAGE_LIB_DIR} COMPONENT pelvorin-server)
install(FILES ${PACKAGE_STAGE}/server.cfg DESTINATION ${PACKAGE_LIB_DIR} COMPONENT pelvorin-server)
# The built-in values, and the admin port, which the package's token serves.
install(FILES ${PACKAGE_DIR}/server.cfg DESTINATION etc/pelvorin-server COMPONENT pelvorin-server)
install(FILES ${PACKAGE_STAGE}/PelvorinService.service DESTINATION lib/systemd/system COMPONENT pelvorin-server)
# The operator's opt-in to io_uring: a drop-in to copy beside the unit, not active as shipped.
install(FILES ${PACKAGE_DIR}/io_uring.conf DESTINATION usr/share/pelvorin-server COMPONENT pelvorin-server)
install(FILES ${PACKAGE_DIR}/copyright ${PACKAGE_STAGE}/changelog.gz DESTINATION ${PACKAGE_DOC_DIR} COMPONENT pelvorin-server)
foreach(tool IN ITEMS pelvorin-monitor pelvorin-load)
  if(TARGET ${tool})
    install(TARGETS ${tool} DESTINATION usr/bin COMPONENT pelvorin-server)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelvorin-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT "Pelvorin Server maintainers <maintainers@users.noreply.c-seed-53c7ddbd.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "match server of the Pelvorin artillery game")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PACKAGE_DIR}/description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PACKAGE_DIR}/conffiles ${PACKAGE_DIR}/postinst ${PACKAGE_DIR}/prerm ${PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the package's own install rules, whatever other folders install.
set(CPACK_COMPONENTS_ALL pelvorin-server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_SOURCE_GENERATOR TXZ)
include(CPack)
