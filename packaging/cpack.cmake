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

# Named at packaging time from the compiler's target (see
# cpack-generator.cmake), never from the build machine.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE CPACK_SENSORFIND_TARGET OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)

# The changelog dates the release, and names the version CMake gives.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_top
  LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with version "
    "${PROJECT_VERSION}: ${changelog_top}")
endif()
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_trailer
  REGEX "^ -- .+  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .+  " "" changelog_date "${changelog_trailer}")
execute_process(
  COMMAND date -u -d "${changelog_date}" +%s
  OUTPUT_VARIABLE CPACK_SENSORFIND_SOURCE_DATE_EPOCH
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_failed)
if(date_failed OR NOT CPACK_SENSORFIND_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog's newest entry has no date "
    "that date(1) reads: \"${changelog_date}\"")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-generator.cmake")

include(CPack)
