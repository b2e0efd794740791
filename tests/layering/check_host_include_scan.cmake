# SPDX-License-Identifier: Apache-2.0
# Fails when a source of a host library includes a header of a library it
# may not build on (layering_rule.cmake), or one the rule cannot place: a
# relative path, a folder of no library, a bare name found in no folder.
# cmake -DSOURCE_DIR=<repository> -P check_host_include_scan.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layering_rule.cmake)

# Sets `out` to the library holding the bare header `name`: `own` when one
# of its folders has it, else the first library named without folders that
# does, else empty.
function(library_of_bare_header name own out)
  foreach(library IN ITEMS ${own} ${host_unprefixed_libraries})
    foreach(folder IN LISTS host_folders_${library})
      if(EXISTS ${SOURCE_DIR}/${folder}/${name})
        set(${out} ${library} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(library IN LISTS brivelstone_host_libraries)
  set(sources "")
  foreach(folder IN LISTS host_folders_${library})
    file(GLOB found ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    string(APPEND faults "\n  ${library}: no sources found")
  endif()
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines
      REGEX "^[ \t]*#[ \t]*include[ \t]*(\"|<brivelstone/)")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    foreach(line IN LISTS lines)
      math(EXPR checked "${checked} + 1")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
      set(floor "")
      if(header MATCHES "\\.\\.")
        # a relative path: no floor
      elseif(header STREQUAL "brivelstone/module_interface.h")
        set(floor brivelstone)
      elseif(header MATCHES "^brivelstone/([A-Za-z0-9_]+)/[^/]+$")
        set(floor "${host_prefix_${CMAKE_MATCH_1}}")
      elseif(NOT header MATCHES "/")
        library_of_bare_header(${header} ${library} floor)
      endif()
      if(floor STREQUAL "")
        string(APPEND faults "\n  ${shown}: \"${header}\" names no library")
      elseif(NOT floor IN_LIST host_floors_${library})
        string(APPEND faults
          "\n  ${shown}: \"${header}\" is ${floor}'s, above ${library} (allowed: ${host_floors_${library}})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Host includes against the layering:${faults}")
endif()
message(STATUS "${checked} host includes follow the layering")
