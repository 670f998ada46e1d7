# cmake -DMAP=<mod_vhssl.dll.map> -DDLL=<mod_vhssl.dll> -DMAX_BYTES=<n> -P LoadWorkWin32Test.cmake
# What the DLL does when it is loaded, before its entry runs, read from its link map:
# fails when a static initialiser other than the task-allocator reference (kiv's
# TaskMem) and the exception runtime's emergency pool (libstdc++'s eh_alloc, which the
# entry's error paths need) is linked in, when any of libstdc++'s locale code is, or
# when the DLL is larger than MAX_BYTES. A module-wide std::locale, for one, brings
# all three: its initialisers, about 630 KB of locale code and, under mingw-w64, an
# exception thrown and caught at every load.
cmake_minimum_required(VERSION 3.25)

if(NOT MAP OR NOT DLL OR NOT MAX_BYTES)
  message(FATAL_ERROR "usage: cmake -DMAP=<map> -DDLL=<dll> -DMAX_BYTES=<n> -P LoadWorkWin32Test.cmake")
endif()
# One list element a line: square brackets (and semicolons) in the map would keep
# CMake from splitting it, so they go first.
file(READ ${MAP} text)
string(REGEX REPLACE "[][;]" "_" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# Input sections of the constructor tables (.ctors, .ctors.N, .init_array, .init_array.N):
# "<section> <address> <size> <object>", or the object on the next line when the
# section's name is long.
set(initialisers "")
set(pending "")
foreach(line IN LISTS lines)
  if(pending)
    if(line MATCHES "^[ \t]+0x[0-9a-f]+[ \t]+0x([0-9a-f]+)[ \t]+(.+)$")
      set(object "${CMAKE_MATCH_2}")
      if(NOT CMAKE_MATCH_1 MATCHES "^0+$")
        list(APPEND initialisers "${object}")
      endif()
    endif()
    set(pending "")
  elseif(line MATCHES "^ \\.(ctors|init_array)(\\.[0-9]+)?[ \t]+0x[0-9a-f]+[ \t]+0x([0-9a-f]+)[ \t]+(.+)$")
    set(object "${CMAKE_MATCH_4}")
    if(NOT CMAKE_MATCH_3 MATCHES "^0+$")
      list(APPEND initialisers "${object}")
    endif()
  elseif(line MATCHES "^ \\.(ctors|init_array)(\\.[0-9]+)?$")
    set(pending TRUE)
  endif()
endforeach()

set(allowed "TaskMem\\.cpp\\.obj\\)$" "libstdc\\+\\+\\.a\\(eh_alloc\\.o\\)$" "/crtend\\.o$")
set(sawTaskMem FALSE)
foreach(object IN LISTS initialisers)
  set(known FALSE)
  foreach(pattern IN LISTS allowed)
    if(object MATCHES "${pattern}")
      set(known TRUE)
    endif()
  endforeach()
  if(object MATCHES "TaskMem\\.cpp\\.obj\\)$")
    set(sawTaskMem TRUE)
  endif()
  if(NOT known)
    fail("a static initialiser runs at load from ${object}")
  endif()
endforeach()
# The map is read right: the one initialiser of our own is found.
if(NOT sawTaskMem)
  fail("no initialiser of kiv's TaskMem found in ${MAP}: is it a link map of mod_vhssl?")
endif()

foreach(line IN LISTS lines)
  if(line MATCHES "libstdc\\+\\+\\.a\\(([^)]*locale[^)]*)\\)")
    list(APPEND locale_objects "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(locale_objects)
  list(REMOVE_DUPLICATES locale_objects)
  list(JOIN locale_objects ", " names)
  fail("libstdc++'s locale code is linked in: ${names}")
endif()

file(SIZE ${DLL} size)
if(size GREATER MAX_BYTES)
  fail("${DLL} is ${size} bytes, more than ${MAX_BYTES}")
endif()

if(failures)
  message(FATAL_ERROR "the DLL's load-time work:${failures}")
endif()
list(LENGTH initialisers count)
message(STATUS "${count} initialiser(s), all allowed; ${size} bytes (at most ${MAX_BYTES})")
