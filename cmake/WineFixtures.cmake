# The CTest fixtures that a Windows build's tests run in, so that `ctest` alone (or
# `ctest -R` for one test) starts and stops what they need:
#
#   vh_wine_fixtures(<fixture> <prefix> <test name stem> [XVFB <dir>])
#
# <fixture>: the persistent Wine server of <prefix> (made first, if need be), started
# by the test <stem>WineServerStart before the first test that requires <fixture> and
# stopped, with every Wine process of the prefix, by <stem>WineServerStop after the
# last, whether the tests passed or not. With XVFB, an X server of its own (its files
# in <dir>) comes first and goes last, and the Wine server, and so Wine's desktop
# process, starts with its display: a desktop process started without one would leave
# every later window of the prefix without one.
set(VH_SCRIPTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../scripts)
cmake_path(NORMAL_PATH VH_SCRIPTS_DIR)

function(vh_wine_fixtures fixture prefix stem)
  cmake_parse_arguments(F "" "XVFB" "" ${ARGN})
  set(server ${VH_SCRIPTS_DIR}/wine-server)
  set(required "")
  if(F_XVFB)
    add_test(NAME ${stem}XvfbStart COMMAND ${VH_SCRIPTS_DIR}/xvfb start ${F_XVFB})
    set_tests_properties(${stem}XvfbStart PROPERTIES FIXTURES_SETUP ${fixture}_xvfb TIMEOUT 60)
    add_test(NAME ${stem}XvfbStop COMMAND ${VH_SCRIPTS_DIR}/xvfb stop ${F_XVFB})
    set_tests_properties(${stem}XvfbStop PROPERTIES FIXTURES_CLEANUP ${fixture}_xvfb TIMEOUT 60)
    set(server ${VH_SCRIPTS_DIR}/xvfb run ${F_XVFB} ${server})
    set(required FIXTURES_REQUIRED ${fixture}_xvfb)
  endif()
  add_test(NAME ${stem}WineServerStart COMMAND ${server} start ${prefix})
  set_tests_properties(${stem}WineServerStart PROPERTIES FIXTURES_SETUP ${fixture} ${required}
                       TIMEOUT 180)
  add_test(NAME ${stem}WineServerStop COMMAND ${server} stop ${prefix})
  set_tests_properties(${stem}WineServerStop PROPERTIES FIXTURES_CLEANUP ${fixture} ${required}
                       TIMEOUT 60)
endfunction()
