// SPDX-License-Identifier: Apache-2.0
// A shared library that is not a module: it exports no query function.
extern "C" __attribute__((visibility("default"))) int brivelstone_test_not_a_module() {
    return 1;
}
