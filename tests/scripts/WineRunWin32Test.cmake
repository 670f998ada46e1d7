# scripts/wine-run under Wine: a start that Wine could not make is tried once more and
# said so, on standard error and in the restart log; a program that ran is run once,
# whatever its exit status and whatever it wrote; a prefix that it did not make is
# refused and left as it was.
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

# The prefix: one that wine-run made is used (and remade when half made, inside the
# folder); a folder it did not make, or a file, is refused with a clear word and left
# as it was. Stand-ins for wineboot, wineserver and wine keep Wine itself out of it.
file(MAKE_DIRECTORY "${SCRATCH}/stand-in-wine")
# The stand-in's registry holds the one key wine-run looks for; VH_WINEBOOT_SHORT makes
# it write none, as Wine does on a full disk.
file(WRITE "${SCRATCH}/stand-in-wine/wineboot"
     "#!/bin/sh\nif [ -n \"$VH_WINEBOOT_SHORT\" ]; then : >\"$WINEPREFIX/system.reg\"; else "
     "printf '%s\\n' '[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion]' >\"$WINEPREFIX/system.reg\"; fi\n")
file(WRITE "${SCRATCH}/stand-in-wine/wineserver" "#!/bin/sh\nexit 0\n")
file(WRITE "${SCRATCH}/stand-in-wine/wine" "#!/bin/sh\necho ran >>\"$WINEPREFIX/ran.txt\"\n")
foreach(tool wineboot wineserver wine)
  file(CHMOD "${SCRATCH}/stand-in-wine/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(ENV{PATH} "${SCRATCH}/stand-in-wine:${path}")
set(prefixes "${SCRATCH}/prefixes")
file(MAKE_DIRECTORY "${prefixes}/theirs/sub" "${prefixes}/empty" "${prefixes}/half")
file(WRITE "${prefixes}/theirs/keep.txt" "someone's\n")
file(WRITE "${prefixes}/a-file" "someone's\n")
file(WRITE "${prefixes}/half/.vh-made" "")
file(WRITE "${prefixes}/half/left-over.txt" "from a run that stopped\n")
# name, prefix, expected status, the files expected afterwards, those expected gone
function(expect_prefix name dir expected_status present absent)
  execute_process(COMMAND "${WINE_RUN}" --prefix "${dir}" test.exe
                  WORKING_DIRECTORY "${SCRATCH}" INPUT_FILE /dev/null TIMEOUT 60
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(wrong "")
  if(NOT status STREQUAL expected_status)
    string(APPEND wrong " exit status ${status} (expected ${expected_status});")
  endif()
  if(expected_status STREQUAL "2" AND NOT err MATCHES "wine-run: refusing the prefix ${dir}: ")
    string(APPEND wrong " no refusal said;")
  endif()
  foreach(file IN LISTS present)
    if(NOT EXISTS "${dir}/${file}" AND NOT (file STREQUAL "." AND EXISTS "${dir}"))
      string(APPEND wrong " ${file} is missing;")
    endif()
  endforeach()
  foreach(file IN LISTS absent)
    if(EXISTS "${dir}/${file}")
      string(APPEND wrong " ${file} is there;")
    endif()
  endforeach()
  if(wrong)
    message(SEND_ERROR "${name}:${wrong}\noutput:\n${out}\nerrors:\n${err}")
  endif()
endfunction()
expect_prefix("a folder that wine-run did not make" "${prefixes}/theirs" 2
              "keep.txt;sub" ".vh-made;.vh-ready;system.reg;ran.txt")
expect_prefix("a file" "${prefixes}/a-file" 2 "." "")
file(READ "${prefixes}/a-file" left)
if(NOT left STREQUAL "someone's\n")
  message(SEND_ERROR "a file named as the prefix was changed: ${left}")
endif()
expect_prefix("an empty folder" "${prefixes}/empty" 0 ".vh-made;.vh-ready;system.reg;ran.txt" "")
expect_prefix("a prefix that wine-run half made" "${prefixes}/half" 0
              ".vh-made;.vh-ready;system.reg;ran.txt" "left-over.txt")
expect_prefix("a folder that is not there yet" "${prefixes}/new/prefix" 0
              ".vh-made;.vh-ready;system.reg;ran.txt" "")
# A prefix made before .vh-made existed (it has .vh-ready) is still wine-run's own.
file(MAKE_DIRECTORY "${prefixes}/older")
file(WRITE "${prefixes}/older/.vh-ready" "")
expect_prefix("an older prefix of wine-run's" "${prefixes}/older" 0 ".vh-ready;ran.txt" "")
# A registry that Wine could not write out whole: the prefix is not marked ready, the
# program does not run, and the next run makes the prefix afresh.
set(ENV{VH_WINEBOOT_SHORT} 1)
expect_prefix("a prefix whose registry Wine left incomplete" "${prefixes}/short" 1 ".vh-made"
              ".vh-ready;ran.txt")
unset(ENV{VH_WINEBOOT_SHORT})
expect_prefix("that prefix, made again" "${prefixes}/short" 0 ".vh-made;.vh-ready;ran.txt" "")
set(ENV{PATH} "${path}")
