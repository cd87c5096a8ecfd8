# The Debian package, made by cpack -G DEB from the install rules in a build
# configured with CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh).
set(QUORLIN_PACKAGE_MAINTAINER "quorlin developers <developers@quorlin.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlin)
set(CPACK_PACKAGE_CONTACT "${QUORLIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn SELinux denials into a local policy module")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A dialog for administrators of SELinux machines. It keeps a growing copy
of every denial record of the audit log, turns the denials into the
source of a local policy module with one allow rule per denied access
and calls of the reference-policy interfaces that grant them, and builds,
installs, lists and removes that module. It also shows what audit2allow
and audit2why say about the same denials.
.
The menu entry starts it as root through pkexec, in /var/lib/quorlin.
The package also holds quorlin-generate, which writes the module without
a display, and quorlin-catalogue, which builds the interface catalogue
from the installed reference-policy headers.")
# The first packaging of this version; dist/debian/changelog names it.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the libraries (dpkg-shlibdeps), the Qt platform plugins the dialog
# loads (no library names them), and the programs the three programs and the
# menu entry run. A policy and auditd only make it useful on this machine:
# without them the launcher says which package to install.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, m4, make, selinux-policy-dev, policycoreutils, semodule-utils, checkpolicy, pkexec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "selinux-policy-default | selinux-policy-mls, auditd")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/dist/cpack-options.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
