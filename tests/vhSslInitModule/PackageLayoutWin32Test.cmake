# cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy>
#       -DMODULE_MAP=<mod_vhssl.dll.map> -DTOOL_MAP=<vhsslcheck.exe.map> -P PackageLayoutWin32Test.cmake
# Installs the release component into a scratch directory and fails unless it holds
# exactly the package's files, mod_vhssl.dll carries no symbols or debug sections but
# a .gnu_debuglink naming mod_vhssl.dll.debug, and that file holds the DWARF sections;
# and unless THIRD-PARTY-NOTICES.txt names every third-party file that the link maps
# of the shipped binaries show linked in, with the terms of its kind.
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD OR NOT SOURCE OR NOT OBJDUMP OR NOT OBJCOPY OR NOT MODULE_MAP OR NOT TOOL_MAP)
  message(FATAL_ERROR "usage: cmake -DBUILD=<dir> -DSOURCE=<dir> -DOBJDUMP=<objdump> -DOBJCOPY=<objcopy> -DMODULE_MAP=<map> -DTOOL_MAP=<map> -P PackageLayoutWin32Test.cmake")
endif()
set(MAPS ${MODULE_MAP} ${TOOL_MAP})
set(stage ${BUILD}/scratch/package-layout)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${stage} --component release
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}")
endif()

set(failures "")
# A function, not a macro: a message may hold quotes.
function(fail message)
  set(failures "${failures}\n  ${message}" PARENT_SCOPE)
endfunction()

file(GLOB files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(expected INSTALL.txt THIRD-PARTY-NOTICES.txt VHSSLCHECK-JSON.txt mod_vhssl.dll
    mod_vhssl.dll.debug vhsslcheck.exe)
if(NOT files STREQUAL expected)
  fail("installed [${files}], expected [${expected}]")
endif()
# The JSON's fields for scripts, by version.
if(EXISTS ${stage}/VHSSLCHECK-JSON.txt)
  file(READ ${stage}/VHSSLCHECK-JSON.txt json_doc)
  if(NOT json_doc MATCHES "\\| `schemaVersion` \\| number \\|")
    fail("VHSSLCHECK-JSON.txt does not describe schemaVersion")
  endif()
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

# INSTALL.txt: the steps an administrator needs, and the folders as a server of the
# package's size sees them (a 32-bit one gets Program Files (x86) and SysWOW64 on a
# 64-bit Windows; a 64-bit one never).
file(READ ${stage}/INSTALL.txt install)
set(install_needs
  "LoadModule vhSslInitModule mod_vhssl"
  "/reg:32 /f"
  "Run as administrator"
  "net stop"
  "net start"
  "certutil -hashfile mod_vhssl.dll SHA256"
  "vhsslcheck.exe --init"
  "appweb: Error: Could not load VhSslInit shared library: "
  "appweb: Error: Initialization for module vhSslInitModule failed"
  "appweb: Error: Error with directive \"LoadModule\""
  "appweb: Error: Can't find module \"mod_vhssl\""
  "Reason: \"193\""
  "locked while the server runs"
  "Windows 7 / Windows Server 2008 R2"
  "THIRD-PARTY-NOTICES.txt"
  # A service's debug line, the policy refusals, Server Core's WOW64.
  "Capture Global Win32"
  "577 (ERROR_INVALID_IMAGE_HASH)"
  "1260 (ERROR_ACCESS_DISABLED_BY_POLICY)"
  "Server Core, WOW64"
  "/grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX"
  # Where to run the tool, and as whom; the server's working directory.
  "copy it into the server's bin folder"
  "its working directory"
  "A service starts in"
  "--server-cwd C:\\Windows\\System32"
  # Step 6: the service's start the tool judges, --server-cwd for any other, and a
  # NOT SAFE report read as a stop.
  "Windows service whose program is this appweb.exe and judges the server as that"
  "a server started any other way, name the folder it is started in with"
  "--server-cwd DIR (and its --config with --conf FILE)"
  "when the report's last line says Result: OK"
  "A report that ends with NOT SAFE is a stop"
  "NOT SAFE: do not start the server until those FAIL"
  # The fix for a value that names the other size's shared folder.
  "and the value is the mistake, not the"
  "schtasks /create /tn vhsslcheck"
  "/ru SYSTEM"
  # certutil's form of the checksum on Windows 7.
  "blank between each two digits"
  # The level=2 example with a full path, and its line as the server writes it.
  "ErrorLog \"C:/Program Files"
  "appweb: 2: Loading native module mod_vhssl.dll"
  # The server reads its configuration in the ANSI code page.
  "Save the file as ANSI"
  "names another folder"
  "short 8.3 name"
  "Keep a Listen line"
  "- VHSSLCHECK-JSON.txt: "
  # Two sizes on one machine, each in its own view.
  "/reg:32 /f"
  "/reg:64 /f"
  # The MSI: the Include line of either size's fragment, the repair that rewrites a
  # damaged DLL, the exit codes that mean success, the property Group Policy cannot pass.
  "Include \"C:/ProgramData/Varnholt/mod_vhssl/mod_vhssl-win32.conf\""
  "Include \"C:/ProgramData/Varnholt/mod_vhssl/mod_vhssl-win64.conf\""
  "REINSTALL=ALL REINSTALLMODE=amus"
  "0, 3010 (done, a restart needed: a file was in use) and 1641"
  "by a transform (.mst"
  "--init --json --server-dir")
# Said once and wrong: the tool run where it was unpacked, a relative log folder that
# the server needs a ServerRoot for, a log line the server does not write from bin.
set(install_refuses_both
  "shows what the module would find and do here"
  "ErrorLog \"logs/"
  "Loading native module <bin folder>"
  "as ANSI or as UTF-8"
  "when it says Result: OK"
  "Apart from that:")
if(dll MATCHES "file format pei-i386")
  list(APPEND install_needs "msiexec /i mod_vhssl-<version>-win32.msi /qn SERVERBIN=\"C:\\Program Files (x86)\\Embedthis"
       "HKLM\\Software\\WOW6432Node\\Varnholt\\mod_vhssl")
  list(APPEND install_needs "32-bit server" "C:\\Windows\\SysWOW64"
       "/d \"C:\\Program Files (x86)\\Varnholt\\Shared\" /reg:32 /f" "the win64 package"
       "the 32-bit view, which the 32-bit module reads")
  set(install_refuses "")
elseif(dll MATCHES "file format pei-x86-64")
  list(APPEND install_needs "msiexec /i mod_vhssl-<version>-win64.msi /qn SERVERBIN=\"C:\\Program Files\\Embedthis")
  list(APPEND install_needs "64-bit server" "System32       C:\\Windows\\System32"
       "/d \"C:\\Program Files\\Varnholt\\Shared\" /reg:64 /f" "the win32 package"
       "the 64-bit view, which the 64-bit module reads")
  # Program Files (x86) only as the mark of a 32-bit server, and as the 32-bit view's
  # folder where both sizes share a machine.
  set(install_refuses "SysWOW64" "(x86)\\Varnholt\\Shared\" /reg:64" "(x86)\\Embedthis"
      "WOW6432Node" "(32-bit view)" "values in the 32-bit view" "reg add ... /reg:32")
else()
  fail("mod_vhssl.dll is neither pei-i386 nor pei-x86-64")
endif()
foreach(needle IN LISTS install_needs)
  string(FIND "${install}" "${needle}" at)
  if(at EQUAL -1)
    fail("INSTALL.txt lacks [${needle}]")
  endif()
endforeach()
foreach(needle IN LISTS install_refuses)
  string(FIND "${install}" "${needle}" at)
  if(NOT at EQUAL -1)
    fail("INSTALL.txt of the 64-bit package says [${needle}]")
  endif()
endforeach()
# It is made from docs/admin.md: plain text, no mark of the Markdown left.
foreach(needle "<!--" "`" "](" "\n## ")
  string(FIND "${install}" "${needle}" at)
  if(NOT at EQUAL -1)
    fail("INSTALL.txt holds the Markdown [${needle}]")
  endif()
endforeach()
foreach(needle IN LISTS install_refuses_both)
  string(FIND "${install}" "${needle}" at)
  if(NOT at EQUAL -1)
    fail("INSTALL.txt says [${needle}]")
  endif()
endforeach()
# CRLF throughout: no line feed without its carriage return, no carriage return alone.
# Read as hex, byte by byte: CMake's text reading drops carriage returns.
file(READ ${stage}/INSTALL.txt install_hex HEX)
string(REGEX REPLACE "(..)" "\\1;" install_bytes "${install_hex}")
set(previous "")
set(line 1)
foreach(byte IN LISTS install_bytes)
  if((byte STREQUAL "0a" AND NOT previous STREQUAL "0d") OR
     (previous STREQUAL "0d" AND NOT byte STREQUAL "0a"))
    fail("INSTALL.txt has a line end other than CRLF at line ${line}")
    break()
  endif()
  if(byte STREQUAL "0a")
    math(EXPR line "${line} + 1")
  endif()
  set(previous "${byte}")
endforeach()

# What the links took from outside the project: archive members (listed before the
# discarded sections, one "<archive>(<member>)" a line) and whole objects (LOAD).
file(READ ${stage}/THIRD-PARTY-NOTICES.txt notices)
# The components come first, before the first text's rule.
string(REPEAT "=" 78 rule)
string(FIND "${notices}" "\n${rule}" body_end)
string(SUBSTRING "${notices}" 0 ${body_end} components)
string(REPLACE "\r\n" "\n" components "${components}")
# The terms each kind of file needs, by a line of them.
set(gcc_terms "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE")
set(mingw_terms "Files: mingw-w64-crt/")
set(winpthreads_terms "Files: mingw-w64-libraries/winpthreads/")
set(linked "")
foreach(map IN LISTS MAPS)
  if(NOT EXISTS ${map})
    fail("no link map ${map}")
    continue()
  endif()
  file(STRINGS ${map} lines)
  set(in_members TRUE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Discarded input sections")
      set(in_members FALSE)
    elseif(in_members AND line MATCHES "^(/[^(]+\\.a)\\(")
      list(APPEND linked ${CMAKE_MATCH_1})
    elseif(line MATCHES "^LOAD (/.+\\.o)$")
      list(APPEND linked ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES linked)
set(third_party "")
foreach(path IN LISTS linked)
  get_filename_component(real ${path} REALPATH)
  cmake_path(IS_PREFIX SOURCE ${real} NORMALIZE in_source)
  cmake_path(IS_PREFIX BUILD ${real} NORMALIZE in_build)
  if(NOT in_source AND NOT in_build)
    list(APPEND third_party ${real})
  endif()
endforeach()
if(NOT third_party)
  fail("the link maps show nothing linked from the toolchain: ${MAPS}")
endif()
foreach(path IN LISTS third_party)
  get_filename_component(base ${path} NAME)
  string(FIND "${components}" " ${base}\n" at_end)
  string(FIND "${components}" " ${base} " inside)
  if(at_end EQUAL -1 AND inside EQUAL -1)
    fail("THIRD-PARTY-NOTICES.txt does not name ${base} (${path})")
  endif()
  if(base MATCHES "^lib(std|sup)c\\+\\+\\.a$|^libgcc|^crt(begin|end)\\.o$")
    set(terms ${gcc_terms})
  elseif(base MATCHES "^lib(win)?pthread\\.a$")
    set(terms ${winpthreads_terms})
  elseif(path MATCHES "-w64-mingw32/lib/")
    set(terms ${mingw_terms})
  else()
    set(terms "")
  endif()
  foreach(term IN LISTS terms)
    string(FIND "${notices}" "${term}" at)
    if(at EQUAL -1)
      fail("THIRD-PARTY-NOTICES.txt lacks the terms of ${base}: no [${term}]")
    endif()
  endforeach()
endforeach()

file(REMOVE_RECURSE ${stage})
if(failures)
  message(FATAL_ERROR "package layout:${failures}")
endif()
message(STATUS "package layout: ok")
