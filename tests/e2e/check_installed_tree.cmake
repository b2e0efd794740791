# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix and uses it as a user would:
# a CMake project with find_package(Brivelstone), a C host compiled with the
# flags from pkg-config, and the installed program finding its own module.
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/consumer -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
if(NOT run_output MATCHES "<FINGERPRINT ALG=\"Brivelstone\"")
  message(FATAL_ERROR "the consumer printed no fingerprint:\n${run_output}")
endif()

set(pkg_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig pkg-config)
run(${pkg_env} --cflags brivelstone)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${pkg_env} --variable=module brivelstone)
string(STRIP "${run_output}" module)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${C_COMPILER} ${cflags} ${extra} ${C_HOST_SOURCE} -o ${WORK_DIR}/c_host -ldl)
run(${WORK_DIR}/c_host ${module})
if(NOT run_output MATCHES "Brivelstone C / Brivelstone 1.1")
  message(FATAL_ERROR "the C host printed: ${run_output}")
endif()

run(${prefix}/bin/brivelstone info)
if(NOT run_output MATCHES "module: +${prefix}/${LIBDIR}/${MODULE_FILE_NAME}")
  message(FATAL_ERROR "the installed program did not find its module:\n${run_output}")
endif()
message(STATUS "installed tree works: ${prefix}")
