# The Debian package of the programs and their manual pages (cpack -G DEB, or
# tools/package.sh). Its dependencies come from the binaries themselves (dpkg-shlibdeps);
# libasound is only recommended: it is loaded with dlopen at the first tone, and without it
# the alerts are silent.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanhall-events)
set(CPACK_PACKAGE_VENDOR "Orvanhall Software")
set(CPACK_PACKAGE_CONTACT "Orvanhall Software <events@orvanhall.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and start-up reminder of yearly events")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "evedit is a menu-driven text-mode editor of a small calendar of yearly events\n\
(birthdays, anniversaries: a day, a month and a text) kept in events.dat in the\n\
current directory; evremind, run from a shell's start-up file, names the next\n\
event and shows a full-screen alert for the events of today and tomorrow. A\n\
faithful port of the PC programs, screen for screen, to Linux terminals.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2t64 | libasound2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
