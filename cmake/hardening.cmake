# Debian's hardening flags for the native programs: those that dpkg-buildflags
# adds with DEB_BUILD_MAINT_OPTIONS=hardening=+all (bindnow among them, which
# Debian leaves off by default), found as the flags of hardening=+all less
# those of hardening=-all, so that the build type keeps its own optimisation
# and debugging flags. _FORTIFY_SOURCE needs an optimised build and is left
# out of Debug builds. Nothing is added without dpkg-buildflags, in a cross
# build (mingw's linker refuses these options), or in the sanitizer and fuzz
# builds, whose runtimes intercept the very functions _FORTIFY_SOURCE
# replaces.
option(MESHTOOLS_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

# The flags of one kind (CPPFLAGS, CXXFLAGS, LDFLAGS) that hardening=+all adds.
function(meshtools_hardening_flags kind result)
  foreach(setting on off)
    if(setting STREQUAL on)
      set(option hardening=+all)
    else()
      set(option hardening=-all)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${option}
                            ${MESHTOOLS_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags_${setting} UNIX_COMMAND "${flags}")
  endforeach()
  if(flags_off)
    list(REMOVE_ITEM flags_on ${flags_off})
  endif()
  set(${result} ${flags_on} PARENT_SCOPE)
endfunction()

if(NOT MESHTOOLS_HARDENING OR CMAKE_CROSSCOMPILING OR MESHTOOLS_SANITIZE OR MESHTOOLS_FUZZ)
  return()
endif()
find_program(MESHTOOLS_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT MESHTOOLS_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
  return()
endif()

meshtools_hardening_flags(CPPFLAGS hardening_cppflags)
meshtools_hardening_flags(CXXFLAGS hardening_cxxflags)
meshtools_hardening_flags(LDFLAGS hardening_ldflags)
foreach(flag IN LISTS hardening_cppflags)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
add_compile_options(${hardening_cxxflags})
add_link_options(${hardening_ldflags})
string(JOIN " " hardening_summary ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags})
message(STATUS "Hardening flags: ${hardening_summary}")

# The hardening features the programs have, as lintian names them, for the
# package test (a text of words; Debian's compiler makes position-independent
# programs by itself).
set(MESHTOOLS_HARDENING_FEATURES "pie")
if(hardening_ldflags MATCHES "-z,relro")
  string(APPEND MESHTOOLS_HARDENING_FEATURES " relro")
endif()
if(hardening_ldflags MATCHES "-z,now")
  string(APPEND MESHTOOLS_HARDENING_FEATURES " bindnow")
endif()
if(hardening_cppflags MATCHES "_FORTIFY_SOURCE")
  string(APPEND MESHTOOLS_HARDENING_FEATURES "$<$<NOT:$<CONFIG:Debug>>: fortify-functions>")
endif()
