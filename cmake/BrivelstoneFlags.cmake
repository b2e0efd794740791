# SPDX-License-Identifier: Apache-2.0
# Compiler settings shared by every target of the project.

set(BRIVELSTONE_SANITIZE "" CACHE STRING "Sanitizer set: empty, 'address' (ASan+UBSan) or 'thread'")

add_library(brivelstone_warnings INTERFACE)
if(MSVC)
  target_compile_options(brivelstone_warnings INTERFACE /W4)
else()
  target_compile_options(brivelstone_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wformat=2 -Wundef
    -Wimplicit-fallthrough -Wmissing-declarations)
  # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string code
  # (GCC bug 105329), never in ours; only that release is affected.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(brivelstone_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endif()

# The module's numbers must be the same with every compiler and flag set we
# ship: no contraction into fused multiply-adds, no fast-math, and SSE rather
# than x87 on 32-bit x86 (x87 excess precision would change "double, then single").
add_library(brivelstone_module_flags INTERFACE)
target_link_libraries(brivelstone_module_flags INTERFACE brivelstone_warnings)
if(NOT MSVC)
  target_compile_options(brivelstone_module_flags INTERFACE
    -ffp-contract=off -fno-fast-math -fvisibility=hidden -fvisibility-inlines-hidden
    -fno-exceptions -fno-rtti -Wconversion)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(brivelstone_module_flags INTERFACE -msse2 -mfpmath=sse)
  endif()
endif()

if(BRIVELSTONE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(BRIVELSTONE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT BRIVELSTONE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown BRIVELSTONE_SANITIZE value '${BRIVELSTONE_SANITIZE}'")
endif()
