// The brivelstone command-line host.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "module.h"

namespace {

// The module installed next to the program (build tree), or in ../lib (installed tree).
std::string default_module_path() {
    std::error_code error;
    // On Linux this link names the running executable, so the lookup does not depend on the
    // current directory. The error_code overload reports failure without throwing, and the folder
    // then falls back to ".".
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path dir = error ? std::filesystem::path(".") : exe.parent_path();
    const std::filesystem::path beside = dir / "libbrivelstone.so";
    if (std::filesystem::exists(beside)) {
        return beside.string();
    }
    // Returned without an existence check, so a missing library only shows up when it is loaded.
    // Normalising works on the text alone: /opt/b/bin/../lib becomes /opt/b/lib.
    return (dir / ".." / "lib" / "libbrivelstone.so").lexically_normal().string();
}

int run_info(const std::string& path) {
    const brivelstone::Module module = brivelstone::Module::load(path);
    const SigGenInterface& siggen = module.siggen();
    std::printf("module:      %s\n", module.path().c_str());
    std::printf("description: %s\n", siggen.get_description());
    std::printf("algorithm:   %s\n", siggen.get_algorithm());
    std::printf("version:     %s\n", siggen.get_version());
    // The table sizes are uintptr_t words, so they are cast to match %zu.
    std::printf("tables:      siggen %zu bytes, workorder %zu bytes\n",
                static_cast<size_t>(siggen.table_size),
                static_cast<size_t>(module.workorder().table_size));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string module_path = default_module_path();
    std::string command = "info";
    for (int i = 1; i < argc; ++i) {
        // A trailing --module with no value falls through to the else branch and is rejected as an
        // unknown command.
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            module_path = argv[++i];
        } else {
            command = argv[i];
        }
    }
    // Checked before loading, so a bad command exits with 2 whatever the module path.
    if (command != "info") {
        std::fprintf(stderr, "brivelstone: unknown command '%s' (try: info)\n", command.c_str());
        return 2;
    }
    try {
        return run_info(module_path);
    } catch (const brivelstone::ModuleError& error) {
        std::fprintf(stderr, "brivelstone: %s\n", error.what());
        return 1;
    }
}
