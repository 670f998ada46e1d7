# cmake -DOBJDUMP=<objdump> -DSTRINGS=<strings> -DDLL=<mod_vhssl.dll>
#       -DPE_FORMAT=<pei-i386|pei-x86-64> -DPE_MAGIC=<010b|020b> -P DllTablesWin32Test.cmake
# Fails unless the DLL is of that format and optional header magic (PE32 for i386,
# PE32+ for x86-64), exports maVhSslInitModuleInit alone, imports
# only from Windows system DLLs and the server's libhttp.dll and libmpr.dll, and
# carries a version resource.
cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT STRINGS OR NOT DLL OR NOT PE_FORMAT OR NOT PE_MAGIC)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DSTRINGS=<strings> -DDLL=<dll> "
                      "-DPE_FORMAT=<format> -DPE_MAGIC=<magic> -P DllTablesWin32Test.cmake")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${rc}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

if(NOT dump MATCHES "file format ${PE_FORMAT}\n")
  fail("not of file format ${PE_FORMAT}")
endif()
if(NOT dump MATCHES "Magic[ \t]+${PE_MAGIC}")
  fail("optional header magic is not ${PE_MAGIC}")
endif()
if(NOT dump MATCHES "Characteristics 0x[0-9a-fA-F]+\n([^\n]*\n)*[ \t]+DLL\n")
  fail("the DLL flag is not set")
endif()

# Exports: the names listed after the name pointer table's heading.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  fail("no export name table")
else()
  string(SUBSTRING "${dump}" ${at} -1 exportPart)
  string(REGEX MATCH "Table\n(\t\\[ *[0-9]+\\] [^\n]*\n)*" exportBlock "${exportPart}")
  # Square brackets would keep CMake from splitting the list.
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "\t#" exportBlock "${exportBlock}")
  string(REGEX MATCHALL "#[^\n]+" exportLines "${exportBlock}")
  set(exportNames "")
  foreach(line ${exportLines})
    string(SUBSTRING "${line}" 1 -1 exportName)
    list(APPEND exportNames "${exportName}")
  endforeach()
  if(NOT exportNames STREQUAL "maVhSslInitModuleInit")
    fail("exports are [${exportNames}], expected exactly maVhSslInitModuleInit")
  endif()
endif()
if(NOT dump MATCHES "Export Address Table[ \t]+00000001")
  fail("the export address table does not hold exactly one entry")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" importLines "${dump}")
list(TRANSFORM importLines REPLACE "^DLL Name: " "")
set(systemDlls kernel32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll
    user32.dll ntdll.dll)
set(seenHost "")
foreach(import ${importLines})
  string(TOLOWER "${import}" name)
  if(name STREQUAL "libhttp.dll" OR name STREQUAL "libmpr.dll")
    list(APPEND seenHost ${name})
  elseif(NOT name IN_LIST systemDlls AND NOT name MATCHES "^api-ms-win-")
    fail("imports from ${import}, which is neither a system DLL nor the server's")
  endif()
endforeach()
foreach(host libhttp.dll libmpr.dll)
  if(NOT host IN_LIST seenHost)
    fail("does not import from ${host}")
  endif()
endforeach()

# Version resource: RT_VERSION (16) in the resource type table, and its strings.
if(NOT dump MATCHES "\n[0-9a-f]+   Entry: ID: 0x0*10,")
  fail("no version resource in the resource directory")
endif()
execute_process(COMMAND ${STRINGS} -el ${DLL} OUTPUT_VARIABLE wideText RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${STRINGS} -el ${DLL} failed: ${rc}")
endif()
string(REPLACE "\n" ";" wideStrings "${wideText}")
foreach(text VS_VERSION_INFO StringFileInfo FileVersion OriginalFilename mod_vhssl.dll)
  if(NOT text IN_LIST wideStrings)
    fail("version resource string ${text} not found")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${DLL}:${failures}")
endif()
message(STATUS "${DLL}: ${PE_FORMAT} DLL, one export, imports [${importLines}], version resource")
