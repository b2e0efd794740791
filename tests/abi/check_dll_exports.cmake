# SPDX-License-Identifier: Apache-2.0
# Fails unless the Windows DLL at LIBRARY is a 32-bit x86 image whose export
# table names exactly NORLModuleQueryInterface (undecorated), whose code for
# it returns as a cdecl function does (the caller removes the argument), and
# which imports from KERNEL32 and msvcrt only.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

if(NOT listing MATCHES "file format pei-i386")
  message(FATAL_ERROR "${LIBRARY} is not a 32-bit x86 Windows image")
endif()

# "[Ordinal/Name Pointer] Table" lists the exported names as "[   0] name".
string(FIND "${listing}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start EQUAL -1)
  message(FATAL_ERROR "${LIBRARY} has no export name table")
endif()
string(SUBSTRING "${listing}" ${table_start} -1 export_part)
string(REGEX MATCHALL "[^\n]+" lines "${export_part}")
list(REMOVE_AT lines 0)
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ ]+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^[ \t]*$")
    break()
  endif()
endforeach()
if(NOT exports STREQUAL "NORLModuleQueryInterface")
  message(FATAL_ERROR "exported names: '${exports}', expected only NORLModuleQueryInterface")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${listing}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND imports "${name}")
endforeach()
list(SORT imports)
if(NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
  message(FATAL_ERROR "imported DLLs: '${imports}', expected only KERNEL32.dll and msvcrt.dll")
endif()
# cdecl: every return is a plain "ret"; "ret $4" would be stdcall, where the
# function itself removes its argument and a cdecl caller's stack breaks.
execute_process(COMMAND ${OBJDUMP} -t ${LIBRARY} OUTPUT_VARIABLE symbols)
if(symbols MATCHES " (_NORLModuleQueryInterface@[0-9]+)\n")
  message(FATAL_ERROR "the entry is stdcall (symbol ${CMAKE_MATCH_1}), expected cdecl")
endif()
execute_process(COMMAND ${OBJDUMP} -d --disassemble=_NORLModuleQueryInterface ${LIBRARY}
  OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT code MATCHES "<_NORLModuleQueryInterface>:")
  message(FATAL_ERROR "no code found for _NORLModuleQueryInterface in ${LIBRARY}")
endif()
if(code MATCHES "[ \t]ret[ \t]+\\$")
  message(FATAL_ERROR "NORLModuleQueryInterface removes its own argument (stdcall), expected cdecl")
endif()
if(NOT code MATCHES "[ \t]ret")
  message(FATAL_ERROR "no return instruction found in NORLModuleQueryInterface")
endif()
message(STATUS "exports: ${exports} (cdecl); imports: ${imports}")
