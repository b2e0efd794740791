/* SPDX-License-Identifier: Apache-2.0 */
#include <brivelstone/module_interface.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads the module at run time, feeds it standard input block by block, and prints the document it
   returns, or the last report on failure. */
int main(int argc, char** argv) { /* host MODULE RATE < 16-bit mono PCM */
    void *library = dlopen(argv[1], RTLD_NOW),
         *symbol = library ? dlsym(library, BRV_QUERY_FUNCTION_NAME) : NULL, *generator = NULL;
    NORLModuleQueryInterfaceFn query;
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bits are
       copied. A null symbol is caught before the call below. */
    memcpy(&query, &symbol, sizeof query);
    const SigGenInterface* siggen = symbol && argc == 3 ? query(BRV_SIGGEN_INTERFACE_NAME) : NULL;
    static short block[4096];
    size_t frames;
    uint32_t size = 0;
    ErrorReport report;
    if (!siggen ||
        siggen->create_generator(1, (uint32_t)atoi(argv[2]), 16, NULL, &generator, &report))
        return 1;
    while ((frames = fread(block, 2, 4096, stdin)) &&
           !siggen->feed(generator, block, (uint32_t)frames * 2, &report)) {
    }
    /* The size is asked for first; a non-zero status leaves text null, which makes ok 0. */
    char* text = siggen->get_result_size(generator, &size, &report) ? NULL : malloc(size);
    int ok = text && !siggen->get_result(generator, text, size, &report);
    if (ok)
        fputs(text, stdout);
    else
        fprintf(stderr, "no fingerprint: status %d, code %d %s\n", report.status, report.code,
                report.message);
    siggen->destroy_generator(&generator, &report);
    free(text);
    return ok ? 0 : 1;
}
