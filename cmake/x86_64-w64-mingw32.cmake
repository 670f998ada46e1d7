# Cross toolchain for the 64-bit variant: x64 Windows, mingw-w64, posix thread model
# (GoogleTest needs std::mutex, which the win32 thread model lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VH_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VH_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
