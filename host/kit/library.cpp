#include "library.h"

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
        case ERROR_PATH_NOT_FOUND: return "no such file";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "not enough memory";
        default: return nullptr;
    }
}

}  // namespace

std::string WindowsErrorText(DWORD code) {
    if (const char* words = PlainWords(code))
        return std::string(words) + " (Windows error " + std::to_string(code) + ")";
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    // Inserts are left unfilled: drop each %n with the blank before it.
    std::string message;
    for (DWORD i = 0; i < length && i < sizeof text; ++i) {
        if (text[i] == '%' && i + 1 < length && text[i + 1] >= '0' && text[i + 1] <= '9') {
            while (i + 1 < length && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
            while (!message.empty() && message.back() == ' ') message.pop_back();
            continue;
        }
        message += text[i] == '\r' || text[i] == '\n' || text[i] == '\t' ? ' ' : text[i];
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
    if (message.empty()) message = "Windows error";
    return message + " (Windows error " + std::to_string(code) + ")";
}

std::string ProgramFolder() {
    std::string path(MAX_PATH, '\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

Library::~Library() {
    if (module_) FreeLibrary(module_);
}

bool Library::Load(const std::string& path, std::string& error) {
    path_ = path;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "no such file";
        return false;
    }
    // No "cannot load" message boxes: the fault goes to the caller. The mode is per thread.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    module_ = LoadLibraryA(path.c_str());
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
    const char* name = descriptor ? descriptor->DisplayName() : nullptr;
    return name && *name ? name : "the filter";
}

FilterPtr Library::Create(std::string& error) const {
    FilterPtr filter(descriptor ? descriptor->CreateFilter(0) : nullptr);
    if (!filter) error = std::string(DisplayName()) + " made no filter object (out of memory?)";
    return filter;
}

}  // namespace kit
