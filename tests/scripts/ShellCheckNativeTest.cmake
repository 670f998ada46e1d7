# shellcheck over every shell script of scripts/ (those with a bash shebang or a
# "shellcheck shell=" line, the sourced ones included), with the checkout's
# .shellcheckrc; any finding fails, with shellcheck's own lines.
#   -DSHELLCHECK=<shellcheck> -DSOURCE=<the checkout>
cmake_minimum_required(VERSION 3.25)
file(GLOB candidates LIST_DIRECTORIES false "${SOURCE}/scripts/*")
set(scripts "")
foreach(candidate IN LISTS candidates)
  file(STRINGS "${candidate}" head LIMIT_COUNT 2)
  if(head MATCHES "^#!/usr/bin/env bash" OR head MATCHES "^#!/bin/(ba)?sh" OR head MATCHES "# shellcheck shell=")
    file(RELATIVE_PATH relative "${SOURCE}" "${candidate}")
    list(APPEND scripts "${relative}")
  endif()
endforeach()
# The scripts that must be among them, so a change in how they are found cannot
# silently check nothing.
foreach(known scripts/test scripts/build scripts/wine-run scripts/wine-env scripts/build-twice.sh)
  if(NOT known IN_LIST scripts)
    message(FATAL_ERROR "${known} was not found as a shell script among: ${scripts}")
  endif()
endforeach()
execute_process(COMMAND "${SHELLCHECK}" --format=gcc ${scripts}
                WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "shellcheck found:\n${out}${err}")
endif()
list(LENGTH scripts count)
message(STATUS "shellcheck: ${count} scripts, no finding")
