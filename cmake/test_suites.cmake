# Registers a test program's cases with CTest.
#
# Ordinary builds list every case (gtest_discover_tests): one process each, so
# a failure names its case and a hang costs one case. Sanitizer builds start
# one process per test suite instead: a sanitized process takes a large part
# of a second just to start, and the suites are read from the sources at
# configure time, so the program need not run to be listed.
function(chronode_add_tests target label timeout)
  if(NOT CHRONODE_SANITIZE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${timeout} LABELS ${label})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(suites)
  foreach(source ${sources})
    file(STRINGS ${source} heads REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\([A-Za-z0-9_]+,")
    foreach(head ${heads})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${head}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite ${suites})
    # Parameterised suites run as Prefix/Suite.Case.
    add_test(NAME ${label}.${suite} COMMAND ${target} --gtest_filter=${suite}.*:*/${suite}.*)
    set_tests_properties(${label}.${suite} PROPERTIES TIMEOUT ${timeout} LABELS ${label})
  endforeach()
endfunction()
