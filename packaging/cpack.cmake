# Packages: `cpack -G DEB` makes a Debian package for the architecture the
# tool was built for; other CPack generators work too. Every setting below
# is a default that -DNAME=VALUE at configure time overrides.
macro(package_default name)
  if(NOT DEFINED ${name})
    set(${name} ${ARGN})
  endif()
endmacro()

package_default(CPACK_PACKAGE_CONTACT
  "sensorfind developers <sensorfind-devel@example.org>")
package_default(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
package_default(CPACK_STRIP_FILES ON)
# Named for what they hold: sensorfind-1.0.0-Linux-arm.tar.gz.
package_default(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
package_default(CPACK_PACKAGE_DESCRIPTION
  "sensorfind asks the temperature controller service on the D-Bus system bus
(com.vorn.TemperatureController) for the names of sensors 0 to 99 in turn
and prints the id of the first sensor with the given name, or -1 when there
is none or the service cannot be asked. It is meant for scripts on small
devices: one line of output, silence on standard error, and exit status 0
whenever a result was printed.")

package_default(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
package_default(CPACK_DEBIAN_PACKAGE_SECTION utils)
package_default(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
package_default(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The architecture is the target's, from the compiler that built the tool:
# never the build machine's by default.
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  execute_process(
    COMMAND dpkg-architecture -t ${target_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE target_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE arch_doubts RESULT_VARIABLE arch_failed)
  # A warning means dpkg only guessed from a triplet it does not know.
  if(NOT arch_failed AND arch_doubts STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_arch})
  endif()
  set(CPACK_SENSORFIND_TARGET "${target_triplet}")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-checks.cmake")

include(CPack)
