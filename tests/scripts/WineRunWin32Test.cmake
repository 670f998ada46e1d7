# scripts/wine-run under Wine: a start that Wine could not make is tried once more and
# said so, on standard error and in the restart log; a program that ran is run once,
# whatever its exit status and whatever it wrote.
#   -DWINE_RUN=<scripts/wine-run> -DPREFIX=<the build's Wine prefix> -DSCRATCH=<dir>
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(log "${SCRATCH}/restarts.log")
# This run's restarts are its own, not the test command's.
set(ENV{VH_RESTART_LOG} "${log}")
file(WRITE "${SCRATCH}/notaprogram.exe" "MZ, and nothing Windows could run\n")

set(failures 0)
function(expect_run name expected_status expected_restarts expected_ran)
  file(REMOVE "${log}" "${SCRATCH}/ran.txt")
  execute_process(COMMAND "${WINE_RUN}" --prefix "${PREFIX}" ${ARGN}
                  WORKING_DIRECTORY "${SCRATCH}" INPUT_FILE /dev/null TIMEOUT 120
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(logged 0)
  if(EXISTS "${log}")
    file(STRINGS "${log}" lines)
    list(LENGTH lines logged)
  endif()
  string(REGEX MATCHALL "starting it once more" said "${err}")
  list(LENGTH said told)
  set(ran 0)
  if(EXISTS "${SCRATCH}/ran.txt")
    file(STRINGS "${SCRATCH}/ran.txt" runs)
    list(LENGTH runs ran)
  endif()
  if(NOT status STREQUAL expected_status OR NOT logged EQUAL expected_restarts OR
     NOT told EQUAL expected_restarts OR NOT ran EQUAL expected_ran)
    message(SEND_ERROR "${name}: exit status ${status} (expected ${expected_status}), "
                       "${logged} restart(s) logged and ${told} said (expected ${expected_restarts}), "
                       "ran ${ran} time(s) (expected ${expected_ran})\n"
                       "output:\n${out}\nerrors:\n${err}")
  endif()
endfunction()

# Wine could not start these: each start is made twice, and the second one's failure stands.
expect_run("a file that is no program" 1 1 0 ./notaprogram.exe)
expect_run("a program that is not there" 53 1 0 ./nothere.exe)
# These ran: they are never started again.
expect_run("a program that ran and failed" 3 0 1 cmd /c "echo ran>>ran.txt& exit 3")
expect_run("a program that ran and failed with Wine's words" 1 0 1
           cmd /c "echo ran>>ran.txt& echo ShellExecuteEx failed: Internal error 1>&2& exit 1")
expect_run("a program that ran and succeeded" 0 0 1 cmd /c "echo ran>>ran.txt")

# Wine's loader dying of SIGSEGV, made by a stand-in for `wine` that writes
# VH_DYING_WINE_OUTPUT as the program's output and then dies so. A test program's last
# line names its own result: after it, that result stands; without it the program
# still ran, and is not run again; with nothing written at all, Wine never started it.
file(MAKE_DIRECTORY "${SCRATCH}/dying-wine")
file(WRITE "${SCRATCH}/dying-wine/wine"
     "#!/bin/sh\necho ran >>ran.txt\n[ -z \"$VH_DYING_WINE_OUTPUT\" ] ||\n"
     "  printf '%s\\n' \"$VH_DYING_WINE_OUTPUT\"\nkill -SEGV $$\n")
file(CHMOD "${SCRATCH}/dying-wine/wine" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(crashes "${SCRATCH}/crashes.log")
set(ENV{VH_WINE_CRASH_LOG} "${crashes}")
set(path "$ENV{PATH}")
set(ENV{PATH} "${SCRATCH}/dying-wine:${path}")
function(expect_crash name expected_status expected_restarts expected_ran expected_crashes output)
  file(REMOVE "${crashes}")
  set(ENV{VH_DYING_WINE_OUTPUT} "${output}")
  expect_run("${name}" ${expected_status} ${expected_restarts} ${expected_ran} test.exe)
  set(logged 0)
  if(EXISTS "${crashes}")
    file(STRINGS "${crashes}" lines)
    list(LENGTH lines logged)
  endif()
  if(NOT logged EQUAL expected_crashes)
    message(SEND_ERROR "${name}: ${logged} crash(es) after the finish logged "
                       "(expected ${expected_crashes})")
  endif()
endfunction()
expect_crash("Wine died after the program finished and passed" 0 0 1 1
             "[  PASSED  ] 1 test.\nvhtest-finished: 0")
expect_crash("Wine died after the program finished and failed" 1 0 1 1
             "[  FAILED  ] 1 test.\nvhtest-finished: 1")
expect_crash("Wine died while the program ran" 139 0 1 0 "[ RUN      ] One.Test")
expect_crash("Wine died with the mark not last" 139 0 1 0 "vhtest-finished: 0\nmore")
expect_crash("Wine died before the program wrote anything" 139 1 2 0 "")
set(ENV{PATH} "${path}")
