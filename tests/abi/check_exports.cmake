# SPDX-License-Identifier: Apache-2.0
# Fails unless LIBRARY's dynamic symbol table defines exactly one symbol,
# NORLModuleQueryInterface.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; version-definition entries (type A) are not code or data.
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ ]+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(NOT names STREQUAL "NORLModuleQueryInterface")
  message(FATAL_ERROR "exported definitions: '${names}', expected only NORLModuleQueryInterface")
endif()
message(STATUS "exports: ${names}")
