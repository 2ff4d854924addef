# Puts the default server.cfg beside the built server without ever losing an
# operator's edit of that copy, the way dpkg treats a conffile:
# - no copy: the default is copied;
# - the copy is the default this build last put there, unedited: it follows
#   a changed default;
# - the copy was edited (or its origin is unknown) and the default changed:
#   the copy is kept, and the build says so once.
#
#   cmake -DSOURCE=server.cfg -DTARGET=build/server.cfg -DRECORD=FILE -P DefaultSettings.cmake
# RECORD keeps the default as this build last saw it.
foreach(variable IN ITEMS SOURCE TARGET RECORD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "DefaultSettings.cmake needs -D${variable}=...")
  endif()
endforeach()

function(hash_of path result)
  if(EXISTS "${path}")
    file(SHA256 "${path}" hash)
  else()
    set(hash "")
  endif()
  set(${result} "${hash}" PARENT_SCOPE)
endfunction()

hash_of("${SOURCE}" default)
hash_of("${TARGET}" copy)
hash_of("${RECORD}" seen)

if(copy STREQUAL "")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
elseif(default STREQUAL seen OR default STREQUAL copy)
  # Nothing new since the last build, or the copy is the new default already.
elseif(NOT seen STREQUAL "" AND copy STREQUAL seen)
  file(COPY_FILE "${SOURCE}" "${TARGET}")
else()
  message(NOTICE
    "${TARGET} is kept as it is: it differs from the default ${SOURCE}, which has changed since the copy was made.\n"
    "  diff ${SOURCE} ${TARGET}   shows how; remove the copy to get the new default on the next build.")
endif()
file(COPY_FILE "${SOURCE}" "${RECORD}")
