# Include roots: a target sees what it may include and nothing else. A root is a
# directory of the build tree, include/<target>, that holds links to the source
# directories or headers the target exposes, under their own paths (kiv -> <source>/kiv):
# "kiv/String.h" is found there, "host/HostTesting.h" or "winapi/src/internal.h" is not,
# unless a root that holds it is among the target's. What the build tree adds to the
# path a header records (__FILE__, debug information) is mapped away, so that a raise in
# kiv/SafeInteger.h records "kiv/SafeInteger.h" whatever the build directory.
#
# vh_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <path below the source root>...)
function(vh_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "vh_include_root(${target}): no ${path} in the sources")
    endif()
    # A root laid out before may hold a link to a whole folder where a link inside it
    # goes now: the old link goes, never what it points to.
    set(at ${root})
    string(REPLACE "/" ";" parts "${path}")
    foreach(part ${parts})
      set(at ${at}/${part})
      if(IS_SYMLINK ${at})
        if(NOT at STREQUAL "${root}/${path}")
          file(REMOVE ${at})
        endif()
        break()
      endif()
    endforeach()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
  target_compile_options(${target} ${scope} $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${root}/=>)
endfunction()
