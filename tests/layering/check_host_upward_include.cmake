# SPDX-License-Identifier: Apache-2.0
# Compiles one include of each host library's header with the include
# folders each host library really gets, and fails unless exactly the
# includes the rule allows compile: an include that runs upwards or
# sideways (python into cli) must break the build.
# cmake -DCOMPILER=<c++> -DDIRS_FILE=<generated lists> -DWORK_DIR=<dir> -P check_host_upward_include.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layering_rule.cmake)
include(${DIRS_FILE})  # host_built: the libraries this build has; host_dirs_<library>
# One header of each library, to include.
set(header_client brivelstone/host/result.h)
set(header_match brivelstone/match/error.h)
set(header_kit brivelstone/kit/audio_error.h)
set(header_serve service_options.h)
set(header_cli cli_options.h)
set(header_python module_handle.h)
file(MAKE_DIRECTORY ${WORK_DIR})
set(faults "")
foreach(library IN LISTS host_built)
  set(flags "")
  foreach(dir IN LISTS host_dirs_${library})
    if(NOT dir STREQUAL "")
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  foreach(floor IN LISTS host_built)
    if(floor STREQUAL library)
      continue()  # its own headers are found beside its sources, not on its include path
    endif()
    set(probe ${WORK_DIR}/host_${library}_includes_${floor}.cpp)
    file(WRITE ${probe} "#include \"${header_${floor}}\"\n")
    execute_process(
      COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(floor IN_LIST host_floors_${library})
      if(NOT result EQUAL 0)
        string(APPEND faults "\n  ${library} cannot include ${header_${floor}}:\n${output}")
      endif()
    elseif(result EQUAL 0)
      string(APPEND faults "\n  ${library} can include ${header_${floor}}, which is ${floor}'s")
    elseif(NOT output MATCHES "${header_${floor}}")
      string(APPEND faults "\n  ${library} including ${header_${floor}} failed for another reason:\n${output}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The build does not enforce the host layering:${faults}")
endif()
