/* A host in C: load the module, take the "siggen" table, print what it says
 * about itself. Exit status 0 when the module answered as expected. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "brivelstone/module_interface.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    NORLModuleQueryInterfaceFn query;
    void *symbol = dlsym(library, BRV_QUERY_FUNCTION_NAME);
    memcpy(&query, &symbol, sizeof query); /* object pointer to function pointer, portably */
    const SigGenInterface *siggen = query ? (const SigGenInterface *)query("siggen") : NULL;
    int ok = siggen != NULL && siggen->table_size == sizeof(SigGenInterface) &&
             strcmp(siggen->header.identifier, BRV_SIGGEN_IDENTIFIER) == 0;
    if (ok) {
        printf("%s / %s %s\n", siggen->get_description(), siggen->get_algorithm(),
               siggen->get_version());
    }
    dlclose(library);
    return ok ? 0 : 1;
}
