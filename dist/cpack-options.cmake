# Read by cpack. The launcher, desktop entry and polkit action name the
# paths of the configured prefix, so the package installs there; and a
# Debian package installs under /usr, never /usr/local.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_PACKAGING_INSTALL_PREFIX}); scripts/package.sh makes one.")
endif()
