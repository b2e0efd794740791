# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix (or takes an installed tree,
# PREFIX, such as unpacked Debian packages) and uses it as a user would: a
# CMake project with find_package(Brivelstone) (the client and the matching
# library), the client program again and a C host
# compiled with the flags from pkg-config, and the installed program finding
# its own module (at MODULE_FILE, relative to the prefix).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_step.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
if(DEFINED PREFIX)
  set(prefix ${PREFIX})
else()
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

# With the build's toolchain, if any: the matching library's dependencies
# must be found for the same target (the 32-bit ones for -m32).
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/consumer -G Ninja ${toolchain}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
if(NOT run_output MATCHES "<FINGERPRINT ALG=\"Brivelstone\"")
  message(FATAL_ERROR "the consumer printed no fingerprint:\n${run_output}")
endif()
run(${WORK_DIR}/consumer/match_consumer ${WORK_DIR}/index.sqlite)

set(pkg_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig pkg-config)
run(${pkg_env} --cflags brivelstone)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${pkg_env} --libs brivelstone)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${pkg_env} --variable=module brivelstone)
string(STRIP "${run_output}" module)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${C_COMPILER} ${cflags} ${extra} ${C_HOST_SOURCE} -o ${WORK_DIR}/c_host -ldl)
run(${WORK_DIR}/c_host ${module})
if(NOT run_output MATCHES "Brivelstone C / Brivelstone 1.1")
  message(FATAL_ERROR "the C host printed: ${run_output}")
endif()
run(${CXX_COMPILER} -std=c++17 ${cflags} ${extra} "-DMODULE_FILE=\"${module}\""
    ${CONSUMER_SOURCE}/consumer.cpp -o ${WORK_DIR}/pkg_config_consumer ${libs})
run(${WORK_DIR}/pkg_config_consumer)
if(NOT run_output MATCHES "<FINGERPRINT ALG=\"Brivelstone\"")
  message(FATAL_ERROR "the consumer built with pkg-config printed no fingerprint:\n${run_output}")
endif()
run(${pkg_env} --cflags --libs brivelstone-match)
separate_arguments(match_flags UNIX_COMMAND "${run_output}")
run(${CXX_COMPILER} -std=c++17 ${extra} ${CONSUMER_SOURCE}/match_consumer.cpp
    -o ${WORK_DIR}/pkg_config_match_consumer ${match_flags})
run(${WORK_DIR}/pkg_config_match_consumer ${WORK_DIR}/pkg_config_index.sqlite)

run(${prefix}/bin/brivelstone info)
if(NOT run_output MATCHES "module: +${prefix}/${MODULE_FILE}\n")
  message(FATAL_ERROR "the installed program did not find its module:\n${run_output}")
endif()
message(STATUS "installed tree works: ${prefix}")
