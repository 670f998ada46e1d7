# cmake -DARCHIVE=<appweb-4-src.tar.gz> -DDEST=<dir> -DBITS=<32|64> -P AppwebPrepare.cmake
# Unpacks the Appweb 4 source into DEST/appweb-4 (afresh each time) and makes the
# few edits that mingw-w64 needs for an x86 (BITS 32) or x86-64 (BITS 64) server;
# DEST/inc/bit.h becomes the build's configuration.
# Each edit must apply exactly once, so a different archive fails loudly here and
# not as strange compile errors later.
cmake_minimum_required(VERSION 3.25)
if(NOT ARCHIVE OR NOT DEST OR NOT BITS MATCHES "^(32|64)$")
  message(FATAL_ERROR
    "usage: cmake -DARCHIVE=<archive> -DDEST=<dir> -DBITS=<32|64> -P AppwebPrepare.cmake")
endif()

file(REMOVE_RECURSE ${DEST}/appweb-4 ${DEST}/inc)
file(ARCHIVE_EXTRACT INPUT ${ARCHIVE} DESTINATION ${DEST})
set(src ${DEST}/appweb-4)
# Now, not the archive's times: the unpacked files are newer than the archive.
file(GLOB_RECURSE unpacked ${src}/*)
file(TOUCH_NOCREATE ${unpacked})
if(NOT EXISTS ${src}/src/deps/mpr/mpr.h)
  message(FATAL_ERROR "${ARCHIVE} does not hold appweb-4/src/deps/mpr/mpr.h")
endif()

# replace_once(<text variable> <old> <new> <what>)
function(replace_once var old new what)
  string(FIND "${${var}}" "${old}" first)
  string(FIND "${${var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "Appweb source: the edit \"${what}\" does not apply exactly once")
  endif()
  string(REPLACE "${old}" "${new}" result "${${var}}")
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

file(READ ${src}/src/deps/mpr/mpr.h mpr)
# gcc knows no MSVC integer suffixes.
replace_once(mpr "(x##i64)" "(x##LL)" "INT64 suffix")
replace_once(mpr "(x##Ui64)" "(x##ULL)" "UINT64 suffix")
# As mingw's own pid_t: int for x86, a 64-bit integer for x86-64.
if(BITS EQUAL 64)
  replace_once(mpr "typedef long    pid_t;" "typedef long long pid_t;" "pid_t")
else()
  replace_once(mpr "typedef long    pid_t;" "typedef int     pid_t;" "pid_t")
endif()
# mingw's time.h already has struct timezone.
replace_once(mpr
  "    struct timezone {\n      int  tz_minuteswest;      /* minutes W of Greenwich */\n      int  tz_dsttime;          /* type of dst correction */\n    };\n"
  "" "struct timezone")
file(WRITE ${src}/src/deps/mpr/mpr.h "${mpr}")

# The Windows configuration, without the packs whose sources the archive leaves out.
file(READ ${src}/projects/appweb-windows-bit.h bit)
foreach(pack ESP SQLITE CGI UTEST ZIP)
  replace_once(bit "#define BIT_PACK_${pack} 1" "#define BIT_PACK_${pack} 0" "pack ${pack} off")
endforeach()
# The header is written for windows-x86; a 64-bit server installs below the 64-bit
# Program Files. Nothing else in it depends on the processor: mpr.h takes the CPU and
# the word size from the compiler.
if(BITS EQUAL 64)
  foreach(prefix CFG BIN INC LOG PRD SPL SRC VER WEB)
    replace_once(bit "#define BIT_${prefix}_PREFIX \"C:/Program Files (x86)/"
                 "#define BIT_${prefix}_PREFIX \"C:/Program Files/" "${prefix} prefix for x64")
  endforeach()
  string(FIND "${bit}" "Program Files (x86)" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "Appweb source: bit.h names Program Files (x86) beyond the install prefixes")
  endif()
endif()
file(WRITE ${DEST}/inc/bit.h "${bit}")
