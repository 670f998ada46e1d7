# Second compiler for the product: clang for 32-bit Windows over gcc's mingw-w64 C++
# runtime (posix thread model), so that both compilers build the same DLL from the
# same headers and libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VH_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VH_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VH_MINGW_TRIPLE})
set(CMAKE_SYSROOT /usr/${VH_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${VH_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VH_MINGW_TRIPLE}-objdump)
set(CMAKE_AR /usr/bin/${VH_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${VH_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# gcc's own directory: its C++ headers, libstdc++, libgcc and its start files.
# clang does not find it by itself (the directory is named "12-posix", not a version).
execute_process(COMMAND ${VH_MINGW_TRIPLE}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE vh_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vh_rc)
if(NOT vh_rc EQUAL 0 OR NOT EXISTS "${vh_libgcc}")
  message(FATAL_ERROR "${VH_MINGW_TRIPLE}-g++-posix is needed for its C++ runtime")
endif()
get_filename_component(VH_GCC_DIR "${vh_libgcc}" DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${VH_GCC_DIR}/include/c++ ${VH_GCC_DIR}/include/c++/${VH_MINGW_TRIPLE}
    ${VH_GCC_DIR}/include/c++/backward)

# -pthread: the posix thread model's headers and winpthread, as gcc-posix has them.
set(CMAKE_C_FLAGS_INIT "-pthread")
set(CMAKE_CXX_FLAGS_INIT "-pthread")
# gcc's crtbegin.o and crtend.o (-B) register the unwind tables: without them every
# throw aborts. GNU ld (found through -B in the mingw bin directory): lld 14 writes an
# empty first export slot.
set(vh_link "-pthread -B${VH_GCC_DIR} -L${VH_GCC_DIR} -fuse-ld=bfd -B/usr/${VH_MINGW_TRIPLE}/bin")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vh_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${vh_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${vh_link}")

set(CMAKE_FIND_ROOT_PATH /usr/${VH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
