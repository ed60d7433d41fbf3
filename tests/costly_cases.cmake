# Read by CTest after the driver's discovered cases: the call-timeout cases
# wait 25 s each for a reply that never comes, and CTest starts the
# costliest cases first, so that they wait beside the others rather than
# after them. (A run's measured times take over once CTest has them.)
foreach(test IN LISTS sensorfind-tests_TESTS)
  if(test MATCHES "^CallTimeoutTest\\.")
    set_tests_properties("${test}" PROPERTIES COST 25)
  endif()
endforeach()
