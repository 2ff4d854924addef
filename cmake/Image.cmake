# The container image: `cmake --build build --target image` (podman, offline).
# It holds statically linked twins of the server and the monitor tool, so
# that it needs no base distribution. The server looks no name up. The
# linker warns that the monitor's getaddrinfo needs glibc's shared libraries
# at run time: only for a host name, and the health probe asks 127.0.0.1.

# Static glibc cannot be combined with the sanitizers.
if(PELVORIN_SANITIZE OR PELVORIN_FUZZ OR NOT TARGET pelvorin-monitor)
  return()
endif()

set(IMAGE_PROGRAM_DIR ${PROJECT_BINARY_DIR}/image-programs)

add_executable(pelvorin-server-static EXCLUDE_FROM_ALL service/main.cpp)
target_link_libraries(pelvorin-server-static PRIVATE pelvorin_core)

# The monitor's own sources, whatever commands it gains.
get_target_property(monitor_sources pelvorin-monitor SOURCES)
get_target_property(monitor_dir pelvorin-monitor SOURCE_DIR)
list(TRANSFORM monitor_sources PREPEND ${monitor_dir}/ REGEX "^[^/]")
add_executable(pelvorin-monitor-static EXCLUDE_FROM_ALL ${monitor_sources})
foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS LINK_LIBRARIES)
  get_target_property(value pelvorin-monitor ${property})
  if(value)
    set_target_properties(pelvorin-monitor-static PROPERTIES ${property} "${value}")
  endif()
endforeach()

foreach(program IN ITEMS pelvorin-server-static pelvorin-monitor-static)
  # Among the libraries, so that it comes after the -pie that PIE adds: the
  # last of the two counts.
  target_link_libraries(${program} PRIVATE -static-pie)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${IMAGE_PROGRAM_DIR})
endforeach()

add_custom_target(image
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/deploy/container/build-image.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
          $<TARGET_FILE:pelvorin-server-static> $<TARGET_FILE:pelvorin-monitor-static> ${CMAKE_STRIP}
  DEPENDS pelvorin-server-static pelvorin-monitor-static
  USES_TERMINAL VERBATIM)
