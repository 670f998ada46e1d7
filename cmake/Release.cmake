# What a release build adds: the commit the binaries are built from, debug
# information that ships apart from the DLL, and the install rules that lay out the
# package (`cmake --install <build> --prefix <dir>`).

# The commit, read when the build is configured; scripts/package passes it in, since
# it builds from an exported tree that has no git history.
if(NOT DEFINED VH_SOURCE_COMMIT)
  set(VH_SOURCE_COMMIT unknown)
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE vh_head OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE vh_rc ERROR_QUIET)
    if(vh_rc EQUAL 0 AND vh_head MATCHES "^[0-9a-f]+$")
      set(VH_SOURCE_COMMIT ${vh_head})
      # Tracked files that differ from the commit make it a different build.
      execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE vh_changes RESULT_VARIABLE vh_rc ERROR_QUIET)
      if(vh_rc EQUAL 0 AND NOT vh_changes STREQUAL "")
        string(APPEND VH_SOURCE_COMMIT "-modified")
      endif()
    endif()
  endif()
endif()
message(STATUS "Source commit: ${VH_SOURCE_COMMIT}")

if(NOT VH_WIN32)
  return()
endif()

# Debug information in every Windows binary; what ships has it split off into a file
# of its own (vh_split_debug_info). Paths of the build tree are mapped away as those
# of the sources are, so two builds in different places give the same bytes.
add_compile_options(-g -fdebug-prefix-map=${CMAKE_BINARY_DIR}/=)

find_program(VH_OBJCOPY NAMES ${VH_MINGW_TRIPLE}-objcopy objcopy REQUIRED)

# After each link of `target`: its debug information into <file>.debug, the file
# itself stripped and linked to that file by name and checksum (.gnu_debuglink).
# objcopy stamps a PE file with the time unless SOURCE_DATE_EPOCH names one: 0, as
# the linker leaves it (--no-insert-timestamp).
function(vh_split_debug_info target)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${VH_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# A link map beside each binary that ships (the MSI's custom action, vhsslmsi.dll,
# ships inside it): the package's notices of the third-party code linked in
# (scripts/third-party-notices) and their test are made from them. The map changes
# nothing in the binary. Deferred, since the targets come later.
function(vh_link_maps)
  foreach(target mod_vhssl vhsslcheck vhsslmsi)
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vh_link_maps)

# INSTALL.txt: the administrator's guide's part for the package of this build's size
# (docs/admin.md, made plain text by cmake/AdminText.cmake).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VH_PACKAGE_BITS 64)
  set(VH_PACKAGE_NAME win64)
else()
  set(VH_PACKAGE_BITS 32)
  set(VH_PACKAGE_NAME win32)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/AdminText.cmake)
set(vh_guide ${CMAKE_SOURCE_DIR}/docs/admin.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vh_guide}
             ${CMAKE_CURRENT_LIST_DIR}/AdminText.cmake)
vh_admin_text(${vh_guide} ${CMAKE_BINARY_DIR}/INSTALL.txt ${VH_PACKAGE_NAME}
  "mod_vhssl ${PROJECT_VERSION} for ${VH_PACKAGE_BITS}-bit Appweb 4 servers (commit ${VH_SOURCE_COMMIT})")

# The notices of the third-party code linked in, as scripts/package makes them from
# the toolchain (it puts its own in the zips, and says when this copy is behind).
set(vh_notices ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vh_notices})
file(READ ${vh_notices} vh_text)
string(REPLACE "\n" "\r\n" vh_text "${vh_text}")
file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${vh_text}")

# VHSSLCHECK-JSON.txt: the fields of vhsslcheck --json, for administrators' scripts.
set(vh_json_doc ${CMAKE_SOURCE_DIR}/docs/vhsslcheck-json.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vh_json_doc})
file(READ ${vh_json_doc} vh_text)
string(REPLACE "\n" "\r\n" vh_text "${vh_text}")
file(WRITE ${CMAKE_BINARY_DIR}/VHSSLCHECK-JSON.txt "${vh_text}")

# The package: flat, as an administrator copies it.
install(FILES $<TARGET_FILE:mod_vhssl> $<TARGET_FILE:mod_vhssl>.debug
        DESTINATION . COMPONENT release)
install(PROGRAMS $<TARGET_FILE:vhsslcheck> DESTINATION . COMPONENT release)
install(FILES ${CMAKE_BINARY_DIR}/INSTALL.txt ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
        ${CMAKE_BINARY_DIR}/VHSSLCHECK-JSON.txt DESTINATION . COMPONENT release)
