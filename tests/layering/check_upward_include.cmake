# SPDX-License-Identifier: Apache-2.0
# Compiles one include of each subsystem's header with the include folders
# each subsystem's library really gets, and fails unless exactly the includes
# the rule allows compile: an upward include must break the build.
# cmake -DCOMPILER=<c++> -DDIRS_FILE=<generated lists> -DWORK_DIR=<dir> -P check_upward_include.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layering_rule.cmake)
include(${DIRS_FILE})  # include_dirs_<subsystem>: the library's include folders
# One header of each floor, to include.
set(header_platform platform/memory.h)
set(header_xml xml/xml_node.h)
set(header_frontend frontend/resampler.h)
set(header_engine engine/fingerprint_engine.h)
set(header_generator generator/signature_generator.h)
set(header_module module/interface_tables.h)
file(MAKE_DIRECTORY ${WORK_DIR})
set(faults "")
foreach(subsystem IN LISTS brivelstone_subsystems)
  set(flags "")
  foreach(dir IN LISTS include_dirs_${subsystem})
    list(APPEND flags "-I${dir}")
  endforeach()
  foreach(floor IN LISTS brivelstone_subsystems)
    set(probe ${WORK_DIR}/${subsystem}_includes_${floor}.cpp)
    file(WRITE ${probe} "#include \"${header_${floor}}\"\n")
    execute_process(
      COMMAND ${COMPILER} -std=c++20 -fsyntax-only -DBRIVELSTONE_BUILDING_MODULE ${flags} ${probe}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(floor IN_LIST floors_${subsystem})
      if(NOT result EQUAL 0)
        string(APPEND faults "\n  ${subsystem} cannot include ${header_${floor}}:\n${output}")
      endif()
    elseif(result EQUAL 0)
      string(APPEND faults "\n  ${subsystem} can include ${header_${floor}}, above its floor")
    elseif(NOT output MATCHES "${floor}/")
      string(APPEND faults "\n  ${subsystem} including ${header_${floor}} failed for another reason:\n${output}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The build does not enforce the layering:${faults}")
endif()
