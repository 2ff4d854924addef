# Built as Debian builds its services: the hardening flags dpkg-buildflags
# gives with every hardening feature on (fortified sources, stack protector,
# full RELRO with immediate binding), and PIE. They go on every target, so the
# tests run the very code the package ships.
#
# Left out where they do not fit: Windows (the stack protector and fortified
# sources need libssp there, RELRO is an ELF feature), and the sanitizer and
# fuzz builds (fortified calls bypass AddressSanitizer's own checks).
option(PELVORIN_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)

if(NOT PELVORIN_HARDENING OR WIN32 OR CMAKE_CROSSCOMPILING OR PELVORIN_SANITIZE OR PELVORIN_FUZZ)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (dpkg-dev) is missing: built without the hardening flags")
  return()
endif()

# Only the hardening: the optimisation and debug flags stay the build type's,
# and paths in the debug information stay whole for a developer's debugger.
set(PELVORIN_HARDENING_ENV
  "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
  "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${PELVORIN_HARDENING_ENV} ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(HARDENING_${kind} UNIX_COMMAND "${flags}")
endforeach()

# glibc warns that fortified sources need optimisation, which a Debug build
# lacks, and warnings are errors in CI.
foreach(flag IN LISTS HARDENING_CPPFLAGS)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${HARDENING_CXXFLAGS})
add_link_options(${HARDENING_LDFLAGS})

# PIE whatever the compiler's default: CMake then compiles with -fPIE and
# links executables with -pie.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

list(JOIN HARDENING_CPPFLAGS " " shown_cpp)
list(JOIN HARDENING_CXXFLAGS " " shown_cxx)
list(JOIN HARDENING_LDFLAGS " " shown_ld)
message(STATUS "Hardening: ${shown_cpp} ${shown_cxx} ${shown_ld} -fPIE/-pie")
