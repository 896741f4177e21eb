# Where an installed Corvid lives (cmake --install, the .deb). The window program and its replacement helper
# corvid-cmd sit side by side in a private program folder (the updater finds corvid-cmd beside the program); the
# menu's `corvid` command links there. Read-only data (the page library) goes to the data folder, which the
# program finds from its own folder by the relative path below.
include(GNUInstallDirs)
set(CORVID_APP_ID "io.github.corvid.Corvid")
set(CORVID_PROGRAM_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/corvid")
set(CORVID_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/corvid")
file(RELATIVE_PATH CORVID_DATA_FROM_PROGRAM "/${CORVID_PROGRAM_INSTALL_DIR}" "/${CORVID_DATA_INSTALL_DIR}")
