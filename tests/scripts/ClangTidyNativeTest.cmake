# clang-tidy with the checkout's .clang-tidy over every source of the native build's
# compile database that is the project's own (not GoogleTest's, not the build tree's);
# any finding fails, with clang-tidy's own lines.
#   -DRUN_CLANG_TIDY=<run-clang-tidy> -DCLANG_TIDY=<clang-tidy> -DSOURCE=<the checkout>
#   -DBUILD=<the native build tree> -DJOBS=<parallel runs> -DEXCLUDE=<regex of sources left out>
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${BUILD}/compile_commands.json")
  message(FATAL_ERROR "${BUILD} has no compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS)")
endif()
file(READ "${BUILD}/compile_commands.json" database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
set(sources "")
foreach(i RANGE ${last})
  string(JSON file GET "${database}" ${i} file)
  string(FIND "${file}" "${SOURCE}/" at)
  string(FIND "${file}" "${BUILD}/" in_build)
  if(at EQUAL 0 AND NOT in_build EQUAL 0)
    file(RELATIVE_PATH relative "${SOURCE}" "${file}")
    if(EXCLUDE AND relative MATCHES "${EXCLUDE}")
      continue()
    endif()
    list(APPEND sources "${file}")
  endif()
endforeach()
# Each of the product's folders is among them, so a change in the database's paths
# cannot silently check nothing.
foreach(folder kiv winapi server vhSslInitModule tests)
  set(some ${sources})
  list(FILTER some INCLUDE REGEX "/${folder}/")
  if(NOT some)
    message(FATAL_ERROR "no source of ${folder}/ in ${BUILD}/compile_commands.json")
  endif()
endforeach()
list(LENGTH sources checked)
# Sources as anchored regular expressions, the form run-clang-tidy takes its files in.
set(patterns "")
foreach(file IN LISTS sources)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" quoted "${file}")
  list(APPEND patterns "^${quoted}$")
endforeach()
execute_process(COMMAND "${RUN_CLANG_TIDY}" -clang-tidy-binary "${CLANG_TIDY}" -p "${BUILD}" -j ${JOBS}
                        -quiet ${patterns}
                WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# run-clang-tidy asks for colours; the findings are shown without them.
string(ASCII 27 escape)
string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" out "${out}${err}")
string(REGEX MATCHALL "[^\n]*(warning|error): [^\n]*" findings "${out}")
if(NOT rc EQUAL 0 OR findings)
  list(JOIN findings "\n" shown)
  message(FATAL_ERROR "clang-tidy (exit ${rc}) over ${checked} sources found:\n${shown}")
endif()
message(STATUS "clang-tidy: ${checked} sources, no finding")
