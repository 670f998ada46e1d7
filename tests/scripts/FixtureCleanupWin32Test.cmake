# The fixtures a test run starts (cmake/WineFixtures.cmake: an X server, and a Wine
# server with that display) are stopped, by process, when a test fails: a small
# project of two tests that need them, one failing, run by ctest as the test presets
# run the build's tests. While the tests run, one records the servers' pids; after
# the run, none of them, and no process of the prefix, may be left.
#   -DSOURCE=<source dir> -DCTEST=<ctest> -DSCRATCH=<dir>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
set(project ${SCRATCH}/project)
set(prefix ${SCRATCH}/wineprefix)
set(xvfb ${SCRATCH}/xvfb)
set(pids ${SCRATCH}/pids)
file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(fixture_cleanup NONE)
enable_testing()
include(\"${SOURCE}/cmake/WineFixtures.cmake\")
vh_wine_fixtures(session \"${prefix}\" t_ XVFB \"${xvfb}\")
add_test(NAME records COMMAND sh -c \"cat \\\"\$0.wineserver.pid\\\" \\\"\$1/pid\\\" >\\\"\$2\\\"\"
                              \"${prefix}\" \"${xvfb}\" \"${pids}\")
add_test(NAME fails COMMAND \"${SOURCE}/scripts/xvfb\" run \"${xvfb}\"
                            \"${SOURCE}/scripts/wine-run\" --prefix \"${prefix}\" cmd /c exit 3)
set_tests_properties(records fails PROPERTIES FIXTURES_REQUIRED session)
set_tests_properties(fails PROPERTIES DEPENDS records)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${SCRATCH}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the small project does not configure: ${out}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${SCRATCH}/build --output-on-failure --timeout 240
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)

set(failures "")
if(rc EQUAL 0)
  string(APPEND failures "\n  ctest passed, though a test fails")
endif()
foreach(test t_XvfbStart t_WineServerStart records t_WineServerStop t_XvfbStop)
  if(NOT out MATCHES "Test +#[0-9]+: ${test} [.]+ +Passed")
    string(APPEND failures "\n  ${test} did not pass")
  endif()
endforeach()
if(NOT out MATCHES "Test +#[0-9]+: fails [.]+\\*\\*\\*Failed")
  string(APPEND failures "\n  the failing test did not fail")
endif()
set(recorded "")
if(EXISTS ${pids})
  file(STRINGS ${pids} recorded)
endif()
list(LENGTH recorded count)
if(NOT count EQUAL 2)
  string(APPEND failures "\n  the servers' pids were not recorded while the tests ran: [${recorded}]")
endif()
# Left over: a recorded server, or any process whose environment names the prefix.
execute_process(COMMAND sh -c "
  for pid in $*; do
    if kill -0 \"\$pid\" 2>/dev/null; then echo \"pid \$pid ($(cat /proc/\$pid/comm 2>/dev/null))\"; fi
  done
  for dir in /proc/[0-9]*; do
    if tr '\\0' '\\n' <\"\$dir/environ\" 2>/dev/null | grep -qxF 'WINEPREFIX=${prefix}'; then
      echo \"pid \${dir#/proc/} ($(cat \$dir/comm 2>/dev/null)) of the prefix\"
    fi
  done" sh ${recorded}
  OUTPUT_VARIABLE left)
if(NOT left STREQUAL "")
  string(APPEND failures "\n  left running after the run:\n${left}")
endif()

if(failures)
  message(FATAL_ERROR "fixture cleanup:${failures}\nctest said:\n${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "fixture cleanup: ok")
