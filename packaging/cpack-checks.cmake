# Read by cpack for each generator it runs: a Debian package must not fall
# back to the build machine's architecture.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR
    "No Debian architecture is known for the target "
    "\"${CPACK_SENSORFIND_TARGET}\": configure with "
    "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=ARCH")
endif()
