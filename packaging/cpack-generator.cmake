# Read by cpack for each generator it runs, on the machine that packages.
#
# File times in the packages are the date of the newest changelog entry,
# unless SOURCE_DATE_EPOCH says otherwise: the same commit gives the same
# bytes, as Debian's own builds do.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SENSORFIND_SOURCE_DATE_EPOCH}")
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The target's architecture, never the packaging machine's.
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  find_program(dpkg_architecture dpkg-architecture)
  if(NOT dpkg_architecture)
    message(FATAL_ERROR
      "A Debian package needs dpkg-architecture, from the package dpkg-dev, "
      "to name the architecture of the target \"${CPACK_SENSORFIND_TARGET}\"")
  endif()
  execute_process(
    COMMAND ${dpkg_architecture} -t ${CPACK_SENSORFIND_TARGET} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE target_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE arch_doubts RESULT_VARIABLE arch_failed)
  # A warning means dpkg only guessed from a triplet it does not know.
  if(NOT arch_failed AND arch_doubts STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${target_arch})
  endif()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR
    "No Debian architecture is known for the target "
    "\"${CPACK_SENSORFIND_TARGET}\": configure with "
    "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=ARCH")
endif()

if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  foreach(tool file dpkg-shlibdeps)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
      message(FATAL_ERROR
        "A Debian package's dependencies are found with file and "
        "dpkg-shlibdeps (the packages file and dpkg-dev), and ${tool} is "
        "missing; or configure with -DCPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF "
        "and -DCPACK_DEBIAN_PACKAGE_DEPENDS=...")
    endif()
  endforeach()
endif()
