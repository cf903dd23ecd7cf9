/*
 * Finds a library by its exact file name or appends and loads it. Pointers returned earlier stay
 * valid as more are added, because deque::emplace_back does not move existing elements.
 */
#include "plugin_library.h"

#include "heap_count.h"


Library* Load(std::deque<Library>& libraries, const std::string& file) {
    for (Library& library : libraries)
        if (library.file == file) return &library;
    Library& library = libraries.emplace_back();
    library.file = file;
    std::string error;
    const bool loaded = library.plugin.Load(kit::ProgramFolder() + "\\" + file, error);
    library.module = library.plugin.module();
    if (loaded && library.plugin.numberOfClasses == 1) library.descriptor = library.plugin.descriptor;
    if (library.module) library.heapCounted = CountHeapOf(library.module);
    return &library;
}
