# cmake -DTOOL_DIR=<tools/vhsslcheck> -P RepeatsNoRuleTest.cmake
# The check tool shows what the module's start-up path decides and decides none of it
# itself: it reads no registry value (the locator's trace does, and says what it read),
# spells none of the installer's names (the locator's header defines them), asks the
# shell for no folder, and loads no library but through the module's own loader. Each
# line below is a pattern, then what a match in the tool's sources means.
cmake_minimum_required(VERSION 3.25)
if(NOT TOOL_DIR)
  message(FATAL_ERROR "usage: cmake -DTOOL_DIR=<tools/vhsslcheck> -P RepeatsNoRuleTest.cmake")
endif()

set(rules
  "RegQueryValueEx|RegGetValue|RegEnumValue|RegQueryMultipleValues|SHRegGetValue|SHGetValue"
  "reads a registry value itself"
  "getStringValue|RegKey[ \t]*\\("
  "reads the installer's key through its own key object"
  "VHSHAREDDIR|VHDIR|Common\\\\\\\\Installer|Varnholt\\\\\\\\Shared"
  "spells an installer name that the locator defines"
  "SHGetFolderPath|SHGetKnownFolderPath|CSIDL_PROGRAM_FILES"
  "looks for the Program Files folder itself"
  "LoadLibrary(Ex)?[AW]?[ \t]*\\(|LOAD_LIBRARY_SEARCH_|==[ \t]*ERROR_INVALID_PARAMETER|==[ \t]*87"
  "loads, or judges a load's flags, by itself"
  "IsFullyQualified"
  "judges the library's path itself")

file(GLOB_RECURSE sources ${TOOL_DIR}/*.cpp ${TOOL_DIR}/*.h)
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources in ${TOOL_DIR}")
endif()
set(found "")
list(LENGTH rules n)
math(EXPR last "${n} - 1")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Comments and texts for people may name these things; code may not.
    string(REGEX REPLACE "//.*" "" code "${line}")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${code}")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR why "${i} + 1")
      list(GET rules ${i} pattern)
      list(GET rules ${why} meaning)
      # The installer's names count inside quotes too: that is where they would be spelled.
      set(subject "${code}")
      if(meaning MATCHES "installer name")
        string(REGEX REPLACE "//.*" "" subject "${line}")
      endif()
      if(subject MATCHES "${pattern}")
        file(RELATIVE_PATH name ${TOOL_DIR} ${source})
        string(APPEND found "  ${name}:${number}: ${meaning}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the check tool decides what the module's start-up path decides:\n${found}")
endif()
message(STATUS "${count} sources of the check tool: none repeats a rule of the module's")
