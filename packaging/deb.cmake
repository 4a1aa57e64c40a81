# The Debian package, made by CPack from the install rules: the programs,
# the picture helper, the man pages, the bash completion, the desktop entry,
# the icons, the MIME types and the AppStream metadata. Its library
# dependencies are computed by dpkg-shlibdeps; what the programs need at run
# time without linking it is listed here.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(KV_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KV_CHANGELOG}
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${KV_CHANGELOG}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(deb_changelog ALL DEPENDS ${KV_CHANGELOG})
install(FILES ${KV_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "kvconv team <kvconv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of concept maps from the KV format to KVN packages")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kvconv converts the concept maps of the earlier edition of the map editor
(.kv files, format versions 0 to 19) into the packages the new edition
opens (.kvn): one map or a whole archive of class folders, from the window
kvconv-gui (in Italian) or from the command line, with an HTML report of
the run, JSON output for scripts, and runs that resume where they stopped.
kvdump shows how maps, packages and their texts are read.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The faces the renderings measure and draw with (the same as the build's),
# the URW fonts libwmf draws metafile text with, Qt's platform plugins and
# its Italian texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-liberation2, fonts-dejavu-core, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-wine, fonts-comic-neue, fonts-urw-base35, qt6-qpa-plugins, qt6-translations-l10n")
# What registers the desktop entry and the MIME types with the system (their
# dpkg triggers update the caches when the package comes and goes).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, shared-mime-info")
include(CPack)
