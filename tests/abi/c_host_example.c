/* SPDX-License-Identifier: Apache-2.0 */
/* A host in C: load the module, take the "siggen" table, print what it says
 * about itself. Exit status 0 when the module answered as expected. */
#include <stdio.h>
#include <string.h>

/* Before windows.h, whose winnt.h defines a STATUS_NO_MEMORY macro of its own. */
#include "brivelstone/module_interface.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    NORLModuleQueryInterfaceFn query;
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    FARPROC symbol = GetProcAddress(library, BRV_QUERY_FUNCTION_NAME);
#else
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* symbol = dlsym(library, BRV_QUERY_FUNCTION_NAME);
#endif
    /* The symbol's address to a function pointer, portably. */
    BRV_STATIC_ASSERT(sizeof query == sizeof symbol, "code and data addresses have one size");
    memcpy(&query, &symbol, sizeof query);
    const SigGenInterface* siggen = query ? (const SigGenInterface*)query("siggen") : NULL;
    int ok = siggen != NULL && siggen->table_size == sizeof(SigGenInterface) &&
             strcmp(siggen->header.identifier, BRV_SIGGEN_IDENTIFIER) == 0;
    if (ok) {
        printf("%s / %s %s, siggen table %u bytes\n", siggen->get_description(),
               siggen->get_algorithm(), siggen->get_version(), (unsigned)siggen->table_size);
    }
#if defined(_WIN32)
    FreeLibrary(library);
#else
    dlclose(library);
#endif
    return ok ? 0 : 1;
}
