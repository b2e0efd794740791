# SPDX-License-Identifier: Apache-2.0
# Configures tests/e2e/subproject, which pulls this source tree in with
# add_subdirectory, builds its host and runs it.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_step.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR} -G Ninja
    -DBRIVELSTONE_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
    -DBRIVELSTONE_BUILD_HOST=OFF
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer)
run(${WORK_DIR}/consumer)
if(NOT run_output MATCHES "<FINGERPRINT ALG=\"Brivelstone\"")
  message(FATAL_ERROR "the subproject consumer printed no fingerprint:\n${run_output}")
endif()
message(STATUS "subproject consumer works")
