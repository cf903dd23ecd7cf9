#include "interrupt.h"

#include "file_io.h"
#include "report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::atomic<bool> Flag{false};
std::atomic<int> Count{0};
std::atomic<bool> AtOnce{false};
std::mutex PendingLock;
std::multiset<std::string> Pending;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Flag = true;
    if (++Count == 1 && !AtOnce) return TRUE;
    // Returning FALSE would let Wine end the process with status 0: end it here, as failed.
    std::fputs("flthost: interrupted\n", stderr);
    std::fflush(stderr);
    {
        std::lock_guard<std::mutex> lock(PendingLock);
        for (const std::string& path : Pending) DeleteFileA(path.c_str());
    }
    RemoveOpenTemporaries();
    TerminateProcess(GetCurrentProcess(), kFilterFailed);
    return TRUE;
}

// bin/flthost names four files: <prefix>.ready, which lives as long as this process,
// <prefix>.interrupt, which it makes for a Ctrl-C, <prefix>.started, which stays and tells it that
// this program got as far as its first line (Wine's own start can fail without a word), and
// <prefix>.exit (RecordExitStatus).
// Ready is made first and the interrupt looked for after, while the script does the reverse: one
// of the two always sees the other.
void Handshake() {
    const char* prefix = std::getenv("FLTHOST_SIGNALS");
    if (!prefix || !*prefix) return;
    const std::string started = std::string(prefix) + ".started";
    const std::string ready = std::string(prefix) + ".ready";
    const std::string interrupt = std::string(prefix) + ".interrupt";
    const HANDLE mark = CreateFileA(started.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    // Left open on purpose: closed, and so deleted, when the process ends however it ends.
    CreateFileA(ready.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (GetFileAttributesA(interrupt.c_str()) != INVALID_FILE_ATTRIBUTES) Flag = true;
}

}  // namespace

void CatchInterrupts() {
    static const bool installed = [] {
        const bool ok = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
        Handshake();
        return ok;
    }();
    (void)installed;
}

const std::atomic<bool>& InterruptFlag() { return Flag; }

void RecordExitStatus(int status) {
    const char* prefix = std::getenv("FLTHOST_SIGNALS");
    if (!prefix || !*prefix) return;
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string text = std::to_string(status) + "\n";
    const HANDLE file = CreateFileA((std::string(prefix) + ".exit").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void EndAtFirstInterrupt() { AtOnce = true; }

PendingTemporary::PendingTemporary(const std::string& path) : path_(path) {
    std::lock_guard<std::mutex> lock(PendingLock);
    Pending.insert(path_);
}

PendingTemporary::~PendingTemporary() {
    std::lock_guard<std::mutex> lock(PendingLock);
    Pending.erase(Pending.find(path_));
}
