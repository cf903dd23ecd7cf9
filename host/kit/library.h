// A filter library loaded as the application loads one: LoadLibrary, then only its four exports,
// its class descriptor and the filter objects that descriptor makes.
#pragma once

#include "host_image.h"

#include <memory>
#include <string>

namespace kit {

struct FilterDeleter {
    void operator()(ImageFilter* filter) const { delete filter; }
};
using FilterPtr = std::unique_ptr<ImageFilter, FilterDeleter>;

// The library stays loaded as long as this lives. Loading and creating may happen on any thread;
// each filter object is used by one thread at a time.
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library and checks that it is a usable filter library; false with error otherwise.
    bool Load(const std::string& path, std::string& error);
    // A new filter object with its default settings; null (with error) when the library gives none.
    FilterPtr Create(std::string& error) const;

    const std::string& path() const { return path_; }
    HMODULE module() const { return module_; }
    // The descriptor's display name, or "the filter" when it has none.
    const char* DisplayName() const;

    // The four exports, as found (null where one is missing).
    struct Exports {
        LibDescriptionFn description = nullptr;
        LibNumberClassesFn numberClasses = nullptr;
        LibClassDescFn classDesc = nullptr;
        LibVersionFn version = nullptr;
    } exports;

    const char* description = nullptr;
    int numberOfClasses = 0;
    unsigned long libraryVersion = 0;
    ClassDescriptor* descriptor = nullptr;

private:
    HMODULE module_ = nullptr;
    std::string path_;
};

// The folder of the running program, where a host's plug-ins are built beside it.
std::string ProgramFolder();

// The text of a Windows error code in words, without placeholders, with the code after it.
std::string WindowsErrorText(DWORD code);

}  // namespace kit
