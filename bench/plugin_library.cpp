#include "plugin_library.h"

#include "heap_count.h"

std::string BinaryDir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

Library* Load(std::deque<Library>& libraries, const std::string& file) {
    for (Library& library : libraries)
        if (library.file == file) return &library;
    Library library;
    library.file = file;
    library.module = LoadLibraryA((BinaryDir() + "\\" + file).c_str());
    if (library.module) {
        auto classDesc = LookupExport<LibClassDescFn>(library.module, "LibClassDesc");
        auto numberClasses = LookupExport<LibNumberClassesFn>(library.module, "LibNumberClasses");
        auto description = LookupExport<LibDescriptionFn>(library.module, "LibDescription");
        auto version = LookupExport<LibVersionFn>(library.module, "LibVersion");
        if (classDesc && numberClasses && description && version && numberClasses() == 1)
            library.descriptor = classDesc(0);
        library.heapCounted = CountHeapOf(library.module);
    }
    libraries.push_back(library);
    return &libraries.back();
}

void FreeLibraries(std::deque<Library>& libraries) {
    for (Library& library : libraries)
        if (library.module) FreeLibrary(library.module);
    libraries.clear();
}
