# Cross-compiles the Windows programs with Debian's mingw-w64 and runs the
# test programs under wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex come from winpthreads.
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe stands alone: the C++ runtime and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine, in a wine prefix of the build's own and
# without wine's debugging chatter on standard error.
find_program(MESHTOOLS_WINE NAMES wine wine64)
if(MESHTOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all ${MESHTOOLS_WINE})
endif()

# Header-only libraries of the build machine serve the Windows programs too.
# Only their own headers go on the include path, never all of /usr/include.
set(mingw_host_headers ${CMAKE_BINARY_DIR}/host-headers)
if(EXISTS /usr/include/nlohmann/json.hpp AND EXISTS /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
  file(MAKE_DIRECTORY ${mingw_host_headers}/include ${mingw_host_headers}/nlohmann_json)
  if(NOT EXISTS ${mingw_host_headers}/include/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${mingw_host_headers}/include/nlohmann SYMBOLIC)
  endif()
  file(WRITE ${mingw_host_headers}/nlohmann_json/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES ${mingw_host_headers}/include)\n"
       "endif()\n")
  file(WRITE ${mingw_host_headers}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
       "include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)\n")
  set(nlohmann_json_DIR ${mingw_host_headers}/nlohmann_json CACHE PATH "nlohmann_json for the Windows build")
endif()
