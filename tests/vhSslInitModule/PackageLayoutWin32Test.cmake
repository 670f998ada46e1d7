# cmake -DBUILD=<build dir> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy> -P PackageLayoutWin32Test.cmake
# Installs the release component into a scratch directory and fails unless it holds
# exactly the package's files, mod_vhssl.dll carries no symbols or debug sections but
# a .gnu_debuglink naming mod_vhssl.dll.debug, and that file holds the DWARF sections.
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD OR NOT OBJDUMP OR NOT OBJCOPY)
  message(FATAL_ERROR "usage: cmake -DBUILD=<dir> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy> -P PackageLayoutWin32Test.cmake")
endif()
set(stage ${BUILD}/scratch/package-layout)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${stage} --component release
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

file(GLOB files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(expected INSTALL.txt mod_vhssl.dll mod_vhssl.dll.debug vhsslcheck.exe)
if(NOT files STREQUAL expected)
  fail("installed [${files}], expected [${expected}]")
endif()

execute_process(COMMAND ${OBJDUMP} -h -t ${stage}/mod_vhssl.dll OUTPUT_VARIABLE dll RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("${OBJDUMP} cannot read mod_vhssl.dll")
endif()
if(dll MATCHES "\\.debug_")
  fail("mod_vhssl.dll still has debug sections")
endif()
if(NOT dll MATCHES "no symbols")
  fail("mod_vhssl.dll still has a symbol table")
endif()
if(NOT dll MATCHES "\\.gnu_debuglink")
  fail("mod_vhssl.dll has no .gnu_debuglink section")
else()
  execute_process(COMMAND ${OBJCOPY} --dump-section .gnu_debuglink=${stage}/debuglink
                          ${stage}/mod_vhssl.dll ${stage}/dumped.dll RESULT_VARIABLE rc)
  file(READ ${stage}/debuglink link HEX)
  # The file name, a zero, padding and the checksum of the debug file.
  string(HEX "mod_vhssl.dll.debug" name)
  if(NOT rc EQUAL 0 OR NOT link MATCHES "^${name}00")
    fail("the debug link does not name mod_vhssl.dll.debug: ${link}")
  endif()
endif()

execute_process(COMMAND ${OBJDUMP} -h ${stage}/mod_vhssl.dll.debug OUTPUT_VARIABLE debug RESULT_VARIABLE rc)
foreach(section .debug_info .debug_line .debug_abbrev)
  if(NOT debug MATCHES "${section}")
    fail("mod_vhssl.dll.debug has no ${section}")
  endif()
endforeach()

file(READ ${stage}/INSTALL.txt install)
if(NOT install MATCHES "LoadModule vhSslInitModule mod_vhssl")
  fail("INSTALL.txt does not say how to load the module")
endif()

file(REMOVE_RECURSE ${stage})
if(failures)
  message(FATAL_ERROR "package layout:${failures}")
endif()
message(STATUS "package layout: ok")
