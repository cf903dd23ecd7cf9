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
    Library& library = libraries.emplace_back();
    library.file = file;
    std::string error;
    const bool loaded = library.plugin.Load(BinaryDir() + "\\" + file, error);
    library.module = library.plugin.module();
    if (loaded && library.plugin.numberOfClasses == 1) library.descriptor = library.plugin.descriptor;
    if (library.module) library.heapCounted = CountHeapOf(library.module);
    return &library;
}
