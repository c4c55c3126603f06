# The browser application: TypeScript sources in web/, built by Vite into
# www/ (served beside the program). npm work is skipped when nothing changed:
# packages are installed again only when the lock file changes, and the
# bundle is rebuilt only when a source changes.
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(NPM_EXECUTABLE npm REQUIRED)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_INSTALLED ${WEB_DIR}/node_modules/.chronode-installed)
set(WEB_INDEX ${CMAKE_SOURCE_DIR}/www/index.html)

add_custom_command(OUTPUT ${WEB_INSTALLED}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${WEB_INSTALLED}
  DEPENDS ${WEB_DIR}/package.json ${WEB_DIR}/package-lock.json
  WORKING_DIRECTORY ${WEB_DIR}
  COMMENT "Installing the browser application's npm packages"
  VERBATIM)

# The operations and measurement classes the server offers, as the page's
# typed client and forms read them (not kept in git: the tables are the source).
set(WEB_SIGNATURES ${WEB_DIR}/src/generated/signatures.ts)
add_custom_command(OUTPUT ${WEB_SIGNATURES}
  COMMAND chronode-browser-catalogue ${WEB_SIGNATURES}
  DEPENDS chronode-browser-catalogue
  COMMENT "Writing the browser's catalogue of operations"
  VERBATIM)

file(GLOB_RECURSE WEB_SOURCES CONFIGURE_DEPENDS ${WEB_DIR}/src/* ${WEB_DIR}/public/*)
list(FILTER WEB_SOURCES EXCLUDE REGEX "/src/generated/")
add_custom_command(OUTPUT ${WEB_INDEX}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_SOURCE_DIR}/www/assets
  COMMAND ${NPM_EXECUTABLE} run --silent build
  DEPENDS ${WEB_SOURCES} ${WEB_SIGNATURES} ${WEB_DIR}/index.html ${WEB_DIR}/vite.config.ts ${WEB_DIR}/tsconfig.json ${WEB_INSTALLED}
  WORKING_DIRECTORY ${WEB_DIR}
  COMMENT "Building the browser application into www/"
  VERBATIM)
add_custom_target(web ALL DEPENDS ${WEB_INDEX})

# Unit tests of the page's pure helpers (no browser), and end-to-end tests:
# Debian's chromium, headless, against a live server.
add_test(NAME web_unit COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/unit.test.mjs)
add_test(NAME web_e2e COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/e2e.test.mjs)
# Replay needs the stand-in native library and its sample files, not --mock.
add_test(NAME web_replay COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/replay.test.mjs)
# Known answers of the fits on the replayed sample files.
add_test(NAME web_fits COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/fits.test.mjs)
# Two pages at one server: the event stream, presence, locks, load with a diff and undo.
add_test(NAME web_shared COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/shared.test.mjs)
# The demo's first screen, as `make run` serves it.
add_test(NAME web_demo COMMAND ${NODE_EXECUTABLE} --test ${WEB_DIR}/tests/demo.test.mjs)
set_tests_properties(web_e2e web_replay web_fits web_demo web_shared PROPERTIES
  ENVIRONMENT "CHRONODE_APP=${CMAKE_BINARY_DIR}/ChronodeApp;CHRONODE_ARTIFACTS=${CMAKE_BINARY_DIR}/web-artifacts"
  TIMEOUT 300
  RUN_SERIAL TRUE)
