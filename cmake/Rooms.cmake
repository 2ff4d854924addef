# The rooms, from the top down, each with the rooms it uses directly. The
# libraries link these (CMakeLists.txt), the rooms check allows an include of
# any room below (cmake/CheckRooms.cmake), the tests sit in a folder per room
# (tests/CMakeLists.txt), and the README's drawing is made from this list
# (cmake/DrawRooms.cmake). A new room is one line here.
set(PELVORIN_ROOMS "")
macro(pelvorin_room name)
  list(APPEND PELVORIN_ROOMS ${name})
  set(PELVORIN_ROOM_USES_${name} ${ARGN})
endmacro()

pelvorin_room(service  admin)
pelvorin_room(admin    handover http events)
pelvorin_room(handover server)
pelvorin_room(server   session bans settings)
pelvorin_room(session  weapons)
pelvorin_room(weapons  net)
pelvorin_room(bans     net ascii)
pelvorin_room(settings net ascii)
pelvorin_room(http     ascii platform)
pelvorin_room(events   platform)
pelvorin_room(net      platform)
pelvorin_room(ascii)
pelvorin_room(platform)
# The shipped tools stand apart: they share only what they must read as the
# server does. They are programs, not a library.
pelvorin_room(tools    settings)

# Every room below ROOM, however far: what its files may include.
function(pelvorin_rooms_below room result)
  set(below "")
  set(pending ${PELVORIN_ROOM_USES_${room}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST below)
      list(APPEND below ${next})
      list(APPEND pending ${PELVORIN_ROOM_USES_${next}})
    endif()
  endwhile()
  set(${result} ${below} PARENT_SCOPE)
endfunction()
