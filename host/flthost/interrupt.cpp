#include "interrupt.h"

#include "file_io.h"
#include "report.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

std::atomic<bool> Flag{false};
std::atomic<int> Count{0};
std::atomic<bool> AtOnce{false};
// Set by the first of the program's two ends: EndNow, or EndProgram once the run is over. The other
// one then changes nothing: a Ctrl-C after the status is recorded adds no line and no other status.
std::atomic<bool> Ending{false};

// Wine's own exit closes its server socket first and then runs the process's teardown, while other
// threads may still start (the task pool's, one for each Ctrl-C): such a thread finds another file at
// the socket's number and prints a "client error" line. Terminating skips that teardown. No stream is
// flushed here: the thread that holds one may be blocked in a write.
[[noreturn]] void Terminate(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::abort();
}

// Ends the program at once, as failed, with its line and without the temporaries being written.
// Returns only when the program is already ending.
void EndNow(const char* line) {
    if (Ending.exchange(true)) return;
    std::fprintf(stderr, "flthost: %s\n", line);
    std::fflush(stderr);
    RemoveOpenTemporaries();
    Terminate(kFilterFailed);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (Ending) return TRUE;
    Flag = true;
    if (++Count == 1 && !AtOnce) return TRUE;
    // Returning FALSE would let Wine end the process with status 0: end it here, as failed.
    EndNow("interrupted");
    return TRUE;
}

// bin/flthost's pid and start time (FLTHOST_PARENT, "PID TICKS"): the start time tells a reused pid
// from the script.
struct Parent {
    std::string stat;  // its /proc stat file through Wine's Z: drive
    std::string startTime;
};
std::optional<Parent> TheParent;
HANDLE WatchStop = nullptr, Watcher = nullptr;

// The field N places after the command's closing parenthesis in a /proc stat line: 1 is the
// state, 20 the start time.
std::string StatField(const std::string& line, int n) {
    size_t at = line.rfind(')');
    if (at == std::string::npos) return "";
    for (int field = 0; field < n; ++field) {
        at = line.find(' ', at + 1);
        if (at == std::string::npos) return "";
    }
    return line.substr(at + 1, line.find(' ', at + 1) - at - 1);
}

// The script itself, still running: its start time (a reused pid is another process), and not a
// zombie (dead, its pid not yet collected by its caller).
bool IsTheScript(const std::string& line, const std::string& startTime) {
    const std::string state = StatField(line, 1);
    return !state.empty() && state != "Z" && state != "X" && StatField(line, 20) == startTime;
}

bool ParentAlive() {
    const HANDLE file = CreateFileA(TheParent->stat.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[1024];
    DWORD read = 0;
    const bool ok = ReadFile(file, text, sizeof text - 1, &read, nullptr) != 0;
    CloseHandle(file);
    return ok && IsTheScript(std::string(text, read), TheParent->startTime);
}

// Under bin/flthost: the script's end (SIGKILL, a job manager) counts as a Ctrl-C, and a program that
// has not stopped 2 s after either (a filter that never asks, a write that blocks) ends itself.
DWORD WINAPI Watch(void*) {
    const ULONGLONG kGrace = 2000;
    ULONGLONG since = 0;
    while (WaitForSingleObject(WatchStop, 100) == WAIT_TIMEOUT) {
        if (!Flag && !ParentAlive()) Flag = true;
        if (!Flag) continue;
        if (AtOnce) {
            EndNow("interrupted");
            return 0;
        }
        if (!since) since = GetTickCount64();
        if (GetTickCount64() - since >= kGrace) {
            EndNow("interrupted; the run did not stop within 2 s, so it was ended");
            return 0;
        }
    }
    return 0;
}

void WatchParent() {
    const char* text = std::getenv("FLTHOST_PARENT");
    unsigned long pid = 0;
    char ticks[32] = "";
    if (!text || std::sscanf(text, "%lu %31s", &pid, ticks) != 2) return;
    TheParent = Parent{"Z:\\proc\\" + std::to_string(pid) + "\\stat", ticks};
    // The script asks the kernel to end this process as it goes, but it may have gone before it
    // asked: then nothing is done, before any file is made.
    if (!ParentAlive()) EndNow("interrupted; nothing was done");
    WatchStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (WatchStop) Watcher = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
}

// Before the status is recorded: nothing watches the script after it.
void StopWatching() {
    if (!Watcher) return;
    SetEvent(WatchStop);
    WaitForSingleObject(Watcher, INFINITE);
    CloseHandle(Watcher);
    Watcher = nullptr;
}

// Under bin/flthost, tells the script the status the program ends with, once everything is written:
// it stands whatever becomes of the process after.
void RecordExitStatus(int status) {
    const char* prefix = std::getenv("FLTHOST_SIGNALS");
    if (!prefix || !*prefix) return;
    const std::string text = std::to_string(status) + "\n";
    const HANDLE file = CreateFileA((std::string(prefix) + ".exit").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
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
    const HANDLE mark =
        CreateFileA(started.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        WatchParent();
        return ok;
    }();
    (void)installed;
}

const std::atomic<bool>& InterruptFlag() { return Flag; }

bool InterruptedNow() {
    if (!Flag && TheParent && !ParentAlive()) Flag = true;
    return Flag;
}

void EndProgram(int status) {
    // Before the end is decided: a Ctrl-C still ends a write to a pipe nobody reads.
    std::fflush(nullptr);
    // An end for a Ctrl-C is under way, with its own line and status: it ends this thread too.
    if (Ending.exchange(true))
        for (;;) Sleep(INFINITE);
    StopWatching();
    RecordExitStatus(status);
    Terminate(status);
}

void EndAtFirstInterrupt() { AtOnce = true; }
