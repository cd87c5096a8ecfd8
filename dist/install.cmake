# Install rules for what goes with the programs: man pages, the desktop
# entry, the polkit action that lets pkexec start the dialog with a display,
# the launcher it runs and the working-directory preparation.
include_guard(GLOBAL)

# polkit reads actions from this folder only, whatever the install prefix.
set(QUORLIN_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE PATH "Folder of polkit action files")

set(QUORLIN_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(QUORLIN_LAUNCHER "${CMAKE_INSTALL_FULL_LIBEXECDIR}/quorlin/quorlin-launch")
set(QUORLIN_PREPARE "${CMAKE_INSTALL_FULL_LIBEXECDIR}/quorlin/prepare-workdir")

set(quorlin_dist_out "${CMAKE_BINARY_DIR}/dist")
configure_file(${PROJECT_SOURCE_DIR}/dist/quorlin-launch.in ${quorlin_dist_out}/quorlin-launch @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/quorlin.desktop.in ${quorlin_dist_out}/quorlin.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/org.quorlin.policy.in ${quorlin_dist_out}/org.quorlin.policy @ONLY)

# For the tests.
set(QUORLIN_DIST_BUILD_DIR "${quorlin_dist_out}" CACHE INTERNAL "")
set(QUORLIN_LAUNCHER_PATH "${QUORLIN_LAUNCHER}" CACHE INTERNAL "")

install(PROGRAMS ${quorlin_dist_out}/quorlin-launch DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorlin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/prepare-workdir.sh
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorlin RENAME prepare-workdir)
install(FILES ${quorlin_dist_out}/quorlin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quorlin_dist_out}/org.quorlin.policy DESTINATION ${QUORLIN_POLKIT_ACTIONS_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/quorlin.1 ${PROJECT_SOURCE_DIR}/man/quorlin-generate.1
              ${PROJECT_SOURCE_DIR}/man/quorlin-catalogue.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
