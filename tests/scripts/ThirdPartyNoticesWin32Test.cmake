# scripts/third-party-notices over small link maps that name the toolchain's own files:
# every file a link took from outside the project is traced to its package and its
# terms, or the run fails naming it; what a map lists only as discarded, or what lies
# below an excluded tree, is not the package's to declare; and the notices depend on
# the files linked, not on the order of the maps.
#   -DNOTICES=<scripts/third-party-notices> -DCC=<the toolchain's gcc> -DSCRATCH=<dir>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/project")

# The toolchain's own files, as a link names them.
foreach(kind libgcc.a libstdc++.a crtbegin.o)
  if(kind STREQUAL libgcc.a)
    set(flag -print-libgcc-file-name)
  else()
    set(flag -print-file-name=${kind})
  endif()
  execute_process(COMMAND ${CC} ${flag} OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CC} ${flag} gave no file: [${path}]")
  endif()
  string(MAKE_C_IDENTIFIER ${kind} id)
  set(${id} ${path})
endforeach()
# A library of no package, outside the project, and one inside it.
set(stray ${SCRATCH}/elsewhere/libstray.a)
file(WRITE ${stray} "!<arch>\n")
set(own ${SCRATCH}/project/libown.a)
file(WRITE ${own} "!<arch>\n")

# map(<file> <binary> MEMBERS <archive(member)...> LOADS <object...> DISCARDED <archive(member)...>)
function(map file)
  cmake_parse_arguments(M "" "" "MEMBERS;LOADS;DISCARDED" ${ARGN})
  set(text "Archive member included to satisfy reference by file (symbol)\n\n")
  foreach(member IN LISTS M_MEMBERS)
    string(APPEND text "${member}\n                              main.o (symbol)\n")
  endforeach()
  string(APPEND text "\nDiscarded input sections\n\n")
  foreach(member IN LISTS M_DISCARDED)
    string(APPEND text "${member}\n")
  endforeach()
  string(APPEND text "\nMemory Configuration\n\nLinker script and memory map\n\n")
  foreach(object IN LISTS M_LOADS)
    string(APPEND text "LOAD ${object}\n")
  endforeach()
  file(WRITE ${SCRATCH}/${file} "${text}")
endfunction()

map(module.dll.map MEMBERS "${libgcc_a}(_udivdi3.o)" "${own}(own.o)" LOADS ${crtbegin_o}
    DISCARDED "${stray}(never.o)")
map(tool.exe.map MEMBERS "${libstdc___a}(string-inst.o)" "${libgcc_a}(_chkstk.o)")
map(strays.dll.map MEMBERS "${libgcc_a}(_udivdi3.o)" "${stray}(stray.o)")
map(nothing.dll.map MEMBERS "${own}(own.o)")

set(failures "")
function(fail message)
  set(failures "${failures}\n  ${message}" PARENT_SCOPE)
endfunction()

# run(<name> <expected exit> <out> <maps...>): the script over the maps, with the
# project tree excluded; its output file in <out>, its messages in <out>_err.
function(run name expected out)
  file(REMOVE ${SCRATCH}/${name}.txt)
  set(maps "")
  foreach(m IN LISTS ARGN)
    list(APPEND maps ${SCRATCH}/${m})
  endforeach()
  execute_process(COMMAND ${NOTICES} --exclude ${SCRATCH}/project ${SCRATCH}/${name}.txt ${maps}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc STREQUAL expected)
    fail("${name}: exit ${rc}, expected ${expected}: ${stdout}${stderr}")
  endif()
  set(text "")
  if(EXISTS ${SCRATCH}/${name}.txt)
    file(READ ${SCRATCH}/${name}.txt text)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
  set(${out}_err "${stderr}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# needs(<name> <text> <needle>...): each needle is in the text.
function(needs name text)
  foreach(needle IN LISTS ARGN)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
      fail("${name}: no [${needle}]")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
function(refuses name text)
  foreach(needle IN LISTS ARGN)
    string(FIND "${text}" "${needle}" at)
    if(NOT at EQUAL -1)
      fail("${name}: says [${needle}]")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Two binaries: each component with its files and the binaries holding it, then the
# terms: the gcc packages' copyright file (with the runtime exception) and the GPL.
run(both 0 both module.dll.map tool.exe.map)
needs(both "${both}"
  "libgcc: GCC's low-level runtime"
  "libstdc++: GCC's C++ standard library"
  "libstdc++.a"
  "in: module.dll tool.exe"
  "GCC RUNTIME LIBRARY EXCEPTION"
  "GNU GENERAL PUBLIC LICENSE")
string(REGEX MATCH "libgcc: [^\n]*\n  files: [^\n]*" libgcc_entry "${both}")
needs(both-libgcc "${libgcc_entry}" "libgcc.a" "crtbegin.o")
# Discarded members and the excluded project tree are not declared.
refuses(both "${both}" "libstray.a" "libown.a")

# The order of the maps changes nothing.
run(swapped 0 swapped tool.exe.map module.dll.map)
if(NOT swapped STREQUAL both)
  fail("the notices differ with the maps in the other order")
endif()

# A file linked in that no package owns fails the run, by its path and binary, and
# leaves no notices behind.
run(strays 1 strays strays.dll.map)
needs(strays "${strays_err}" "${stray} (linked into strays.dll) belongs to no installed package")
if(EXISTS ${SCRATCH}/strays.txt)
  fail("strays: notices written although a linked file has none")
endif()

# Maps that show nothing from outside the project fail too: the maps are not what
# the link made.
run(nothing 1 nothing nothing.dll.map)
needs(nothing "${nothing_err}" "the link maps name no third-party file")

file(REMOVE_RECURSE "${SCRATCH}")
if(failures)
  message(FATAL_ERROR "third-party-notices:${failures}")
endif()
message(STATUS "third-party-notices: ok")
