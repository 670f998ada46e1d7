# The demo works from a checkout whose folders are not named in ASCII: the server
# reads appweb.conf in the ANSI code page, so a path written there in UTF-8 would
# name another folder. The checkout and the built tree are reached through links in a
# folder named with an é (and a space), and the demo runs over the built tree.
#   -DSOURCE=<source dir> -DBUILD=<binary dir> -DSCRATCH=<dir> [-DSKIP_REASON=<why>]
cmake_minimum_required(VERSION 3.25)
if(SKIP_REASON)
  message("vhtest-skipped-and-nothing-failed: ${SKIP_REASON}")
  return()
endif()
file(REMOVE_RECURSE "${SCRATCH}")
set(folder "${SCRATCH}/démo é")
file(MAKE_DIRECTORY "${folder}")
file(CREATE_LINK "${SOURCE}" "${folder}/checkout" SYMBOLIC)
file(CREATE_LINK "${BUILD}" "${folder}/build" SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "VH_DEMO_BUILD_DIR=${folder}/build"
                        "${folder}/checkout/scripts/demo" --no-build
                WORKING_DIRECTORY "${SCRATCH}" TIMEOUT 240
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# The links first, so that nothing they lead to can be reached.
file(REMOVE "${folder}/checkout" "${folder}/build")
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "demo: the module STARTED in the real server"
   OR NOT out MATCHES "demo: both runs behaved as expected")
  message(FATAL_ERROR "the demo from \"${folder}\" ended with ${rc}:\n${out}")
endif()
