# Cross build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix). The posix thread model is the one whose
# libstdc++ has std::thread, std::mutex and std::condition_variable.
#
#   cmake -S . -B build/win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Executables are linked fully static (C and C++ run-time, winpthreads), so a
# built .exe runs on a plain Windows machine without extra DLLs. Tests run
# through ctest under Wine via cmake/wine-run.sh (the cross-compiling
# emulator).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER  ${_mingw}-windres)
set(CMAKE_AR           ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 API level; wide-character Win32 API (the program's text is UTF-16).
set(_portico_win_defs "-D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_C_FLAGS_INIT   "${_portico_win_defs}")
set(CMAKE_CXX_FLAGS_INIT "${_portico_win_defs}")
set(CMAKE_RC_FLAGS_INIT  "-D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE")

set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
