# The Debian package: `cpack -G DEB` in the build folder makes
# kestrel_<version>_<arch>.deb from what `cmake --install` puts in place
# (kestrel, kestrel-update, kestrel-publish). dpkg-shlibdeps reads the
# programs and names the libraries they need (Qt 6, libsodium, the C++
# runtime) as the package's dependencies.
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "Kestrel")
set(CPACK_PACKAGE_CONTACT "Kestrel maintainers <kestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop auto-updater and its publisher tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese; without a CJK font they show as boxes
# (the Song face is the one its labels are measured for), and without Qt's
# translations the standard buttons read in English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming, fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
# The Windows redistributable: `cpack -G ZIP` in build/win32 makes
# kestrel-<version>-win64.zip with kestrel.exe, kestrel-update.exe and
# README.txt for a host's installer; the programs are static and need no
# DLL beyond the system's.
if(KESTREL_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kestrel-${PROJECT_VERSION}-win64)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
endif()
include(CPack)
