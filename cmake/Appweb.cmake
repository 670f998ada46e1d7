# The real server for the end-to-end tests and the demo: Appweb 4 (libmpr, libpcre,
# libhttp, libappweb, appweb.exe) built from its source archive, which is unpacked and
# patched inside the build tree at build time. Nothing of it reaches the module or
# kiv: the module declares the four server functions it calls itself.
#
# Results: VH_APPWEB_BIN, the directory of the server's binaries (its own, so they
# never mix with the host stand-ins' libhttp.dll and libmpr.dll in bin/), holding a
# copy of mod_vhssl.dll; the target appweb_server; VH_APPWEB_SKIP_REASON, empty when
# the server is built, otherwise why not.
set(VH_APPWEB_ARCHIVE "${CMAKE_SOURCE_DIR}/../shared/third_party/appweb-4-src.tar.gz"
    CACHE FILEPATH "Appweb 4 source archive: the real server of the end-to-end tests")
set(VH_APPWEB_BIN ${CMAKE_BINARY_DIR}/appweb/bin)
set(VH_APPWEB_SKIP_REASON "")
if(NOT EXISTS "${VH_APPWEB_ARCHIVE}")
  set(VH_APPWEB_SKIP_REASON
      "no Appweb 4 source archive at ${VH_APPWEB_ARCHIVE} (set VH_APPWEB_ARCHIVE to it)")
endif()
if(VH_APPWEB_SKIP_REASON)
  message(STATUS "Appweb 4 (the real server) is not built: ${VH_APPWEB_SKIP_REASON}; "
                 "the real-server tests will report themselves skipped")
  return()
endif()
message(STATUS "Appweb 4 (the real server) from ${VH_APPWEB_ARCHIVE}")

set(vh_aw ${CMAKE_BINARY_DIR}/appweb)
set(vh_aw_src ${vh_aw}/appweb-4)
set(vh_aw_def ${vh_aw_src}/projects/appweb-windows)
set(vh_aw_mpr_sources ${vh_aw_src}/src/deps/mpr/mprLib.c ${vh_aw_def}/libmpr.def)
set(vh_aw_pcre_sources ${vh_aw_src}/src/deps/pcre/pcre.c ${vh_aw_def}/libpcre.def)
set(vh_aw_http_sources ${vh_aw_src}/src/deps/http/httpLib.c ${vh_aw_def}/libhttp.def)
set(vh_aw_appweb_sources ${vh_aw_def}/libappweb.def)
foreach(name config convenience dirHandler fileHandler log server)
  list(APPEND vh_aw_appweb_sources ${vh_aw_src}/src/${name}.c)
endforeach()
set(vh_aw_exe_sources ${vh_aw_src}/src/server/appweb.c)

# The server has the bitness of the build, so the 64-bit module runs in a 64-bit server.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vh_aw_bits 64)
else()
  set(vh_aw_bits 32)
endif()

# Unpacked files keep the archive's old times: the script touches them, so this runs
# again only when the archive or the script changes.
add_custom_command(
  OUTPUT ${vh_aw}/inc/bit.h ${vh_aw_src}/src/deps/mpr/mpr.h ${vh_aw_mpr_sources}
         ${vh_aw_pcre_sources} ${vh_aw_http_sources} ${vh_aw_appweb_sources} ${vh_aw_exe_sources}
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${VH_APPWEB_ARCHIVE} -DDEST=${vh_aw} -DBITS=${vh_aw_bits}
          -P ${CMAKE_SOURCE_DIR}/cmake/AppwebPrepare.cmake
  DEPENDS ${VH_APPWEB_ARCHIVE} ${CMAKE_SOURCE_DIR}/cmake/AppwebPrepare.cmake
  COMMENT "Unpacking and patching the Appweb 4 source"
  VERBATIM)
add_custom_target(appweb_source DEPENDS ${vh_aw}/inc/bit.h)

# The nmake file's flags; its sources' own warnings are not ours to fix.
function(vh_appweb_target target)
  add_dependencies(${target} appweb_source)
  target_compile_definitions(${target} PRIVATE _REENTRANT _MT BIT_DEBUG)
  target_include_directories(${target} PRIVATE ${vh_aw}/inc ${vh_aw_src}/src/deps/mpr
    ${vh_aw_src}/src/deps/pcre ${vh_aw_src}/src/deps/http ${vh_aw_src}/src ${vh_aw_src}/src/esp)
  target_compile_options(${target} PRIVATE -w)
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    # The build's link options name the C++ runtime, which a C link does not use.
    target_link_options(${target} PRIVATE -Wno-unused-command-line-argument)
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VH_APPWEB_BIN}
    ARCHIVE_OUTPUT_DIRECTORY ${vh_aw}/lib)
endfunction()

# vh_appweb_library(<target> <dll name> <sources...>): exactly <dll name>.dll,
# exporting what the archive's .def file lists.
function(vh_appweb_library target name)
  add_library(${target} SHARED ${ARGN})
  vh_appweb_target(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
endfunction()

vh_appweb_library(appweb_libmpr libmpr ${vh_aw_mpr_sources})
target_link_libraries(appweb_libmpr PRIVATE ws2_32 advapi32 user32 shell32)
vh_appweb_library(appweb_libpcre libpcre ${vh_aw_pcre_sources})
vh_appweb_library(appweb_libhttp libhttp ${vh_aw_http_sources})
target_link_libraries(appweb_libhttp PRIVATE appweb_libmpr appweb_libpcre ws2_32)
vh_appweb_library(appweb_libappweb libappweb ${vh_aw_appweb_sources})
target_link_libraries(appweb_libappweb PRIVATE appweb_libhttp appweb_libmpr appweb_libpcre
                                               ws2_32 advapi32 user32 shell32)
add_executable(appweb_exe ${vh_aw_exe_sources})
vh_appweb_target(appweb_exe)
set_target_properties(appweb_exe PROPERTIES OUTPUT_NAME appweb)
target_link_libraries(appweb_exe PRIVATE appweb_libappweb appweb_libhttp appweb_libmpr
                                         appweb_libpcre ws2_32 advapi32 user32 shell32)

# The module beside the server, where LoadModule finds it and its imports bind to
# the real libhttp.dll and libmpr.dll.
add_custom_command(OUTPUT ${VH_APPWEB_BIN}/mod_vhssl.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mod_vhssl> ${VH_APPWEB_BIN}/mod_vhssl.dll
  DEPENDS mod_vhssl
  COMMENT "mod_vhssl.dll beside the real server"
  VERBATIM)
add_custom_target(appweb_server ALL DEPENDS appweb_exe ${VH_APPWEB_BIN}/mod_vhssl.dll)
