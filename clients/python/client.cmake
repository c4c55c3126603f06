# The Python client's tests: pytest run by Debian's interpreter (the one that
# sees Debian's python3-numpy and python3-pytest; the first python3 on PATH may
# be another) against the built program, one CTest entry per test file.
set(CHRONODE_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with NumPy and pytest, for the Python client")
set(PYTHON_CLIENT_DIR ${CMAKE_SOURCE_DIR}/clients/python)
file(GLOB PYTHON_CLIENT_TESTS CONFIGURE_DEPENDS ${PYTHON_CLIENT_DIR}/tests/test_*.py)
foreach(test_file ${PYTHON_CLIENT_TESTS})
  get_filename_component(test_name ${test_file} NAME_WE)
  # -B and no cache provider: nothing is written into the source tree.
  add_test(NAME python_client.${test_name}
    COMMAND ${CHRONODE_PYTHON} -B -m pytest -q -p no:cacheprovider ${test_file}
    WORKING_DIRECTORY ${PYTHON_CLIENT_DIR})
  set_tests_properties(python_client.${test_name} PROPERTIES
    ENVIRONMENT "CHRONODE_APP=${CMAKE_BINARY_DIR}/ChronodeApp"
    TIMEOUT ${CHRONODE_TEST_TIMEOUT}
    LABELS python)
endforeach()
