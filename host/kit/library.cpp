/*
 * Loads a filter DLL, checks in stages that it can serve as an image filter, and makes filter
 * objects from it. Load resolves the exports, calls them and stores the class descriptor, which
 * DisplayName and Create then use. A Load that fails after the DLL is mapped leaves module_ set,
 * so the destructor still unloads it. Failures reach the caller as text in error, with Windows
 * codes worded by WindowsErrorText.
 */
#include "library.h"

#include "system_names.h"
#include "texts.h"

#include <cstring>

namespace kit {

namespace {

// Words a user understands for the failures LoadLibrary really gives.
const char* PlainWords(DWORD code) {
    switch (code) {
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_BAD_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH: return "not a 64-bit Windows DLL";
        case ERROR_MOD_NOT_FOUND: return "a library it needs cannot be found";
        case ERROR_PROC_NOT_FOUND: return "a function it needs is missing from a library it uses";
        case ERROR_DLL_INIT_FAILED: return "its start-up code failed";
        case ERROR_ACCESS_DENIED: return "permission denied";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return kNoSuchFileText;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "not enough memory";
        default: return nullptr;
    }
}

}  // namespace

std::string WindowsErrorText(DWORD code) {
    // PlainWords gives null for a code outside its table, and the system's own text is used
    // instead.
    if (const char* words = PlainWords(code)) return WithErrorCode(words, code);
    return SystemErrorText(code);
}

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // A path that does not fit is cut and the buffer size returned, so a length equal to the size
    // means another try with twice the room: 260, 520, 1040 characters. Failure returns 0, which
    // also ends the loop.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    std::string utf8 = Narrow(path);
    // The prefix is four characters long: \\?\C:\kit\host.exe becomes C:\kit\host.exe, and the
    // folder C:\kit.
    if (utf8.rfind("\\\\?\\", 0) == 0) utf8.erase(0, 4);
    const size_t slash = utf8.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : utf8.substr(0, slash);
}

Library::~Library() {
    // The descriptor, the exports and the code of every filter made by Create live in this DLL, so
    // filters must be destroyed before their Library.
    if (module_) FreeLibrary(module_);
}

bool Library::Load(const std::string& path, std::string& error) {
    path_ = path;
    // The named file itself, by its full name: a bare or relative name never reaches a library of
    // that name beside the program or on the search path. The libraries it needs are looked for
    // beside it, then beside the program and in the system's folders.
    const std::wstring name = SystemPath(path);
    // Asked before loading because LoadLibraryExW reports ERROR_MOD_NOT_FOUND both for a missing
    // file and for a missing dependency. With the file known to exist, PlainWords can put that
    // code down to a library it needs.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD missing = GetLastError();
        error = missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND ? kNoSuchFileText
                                                                                   : SystemErrorText(missing);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "a folder, not a plug-in file";
        return false;
    }
    // No "cannot load" message boxes: the fault goes to the caller. The mode is per thread.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    module_ =
        LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Read before the error mode is put back, since a further system call may overwrite the
    // thread's last error.
    const DWORD code = GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!module_) {
        error = "cannot load the library: " + WindowsErrorText(code);
        return false;
    }
    exports.description = LookupExport<LibDescriptionFn>(module_, "LibDescription");
    exports.numberClasses = LookupExport<LibNumberClassesFn>(module_, "LibNumberClasses");
    exports.classDesc = LookupExport<LibClassDescFn>(module_, "LibClassDesc");
    exports.version = LookupExport<LibVersionFn>(module_, "LibVersion");
    // Tested together before the first call through any of them; those that were found stay in
    // exports even when Load fails here.
    if (!exports.description || !exports.numberClasses || !exports.classDesc || !exports.version) {
        error =
            "not a filter plug-in (it lacks the LibDescription, LibNumberClasses, LibClassDesc and LibVersion exports)";
        return false;
    }
    description = exports.description();
    numberOfClasses = exports.numberClasses();
    libraryVersion = exports.version();
    if (numberOfClasses < 1) {
        error = "the library reports no filter class";
        return false;
    }
    // Only class 0 is used, however many the library reports; the count check above makes that
    // index valid.
    descriptor = exports.classDesc(0);
    if (!descriptor) {
        error = "the library gives no class descriptor";
        return false;
    }
    if (descriptor->SuperClass() != FILTER_SUPER_CLASS_ID) {
        error = "its class is not an image filter (super class " + std::to_string(descriptor->SuperClass()) + ")";
        return false;
    }
    if (!descriptor->IsAvailable()) {
        error = "its filter class says it is not available";
        return false;
    }
    return true;
}

const char* Library::DisplayName() const {
    // A missing descriptor, a null name and an empty name all lead to the fallback, so Create's
    // error text always has a subject.
    const char* name = descriptor ? descriptor->DisplayName() : nullptr;
    return name && *name ? name : "the filter";
}

FilterPtr Library::Create(std::string& error) const {
    FilterPtr filter(descriptor ? descriptor->CreateFilter(0) : nullptr);
    if (!filter) error = std::string(DisplayName()) + " made no filter object (out of memory?)";
    return filter;
}

}  // namespace kit
