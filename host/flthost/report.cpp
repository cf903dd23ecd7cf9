/*
 * Puts whole lines on stderr from any thread without mixing them with each other or with the
 * progress line. Fail, Usage and Say end in PutLine, which blanks the progress line, prints, and
 * draws it again under one mutex. Fail also stores its line under the calling thread's id until
 * TakeLastLine collects it.
 */
#include "report.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Built on first use, so it is ready even for a call made during static initialization.
std::mutex& LineMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string progressShown;  // the progress line now on the terminal, under LineMutex
// Each thread's last error line, under LineMutex; never destroyed, as threads may still fail at exit.
// Not a thread-local object: their destruction at a thread's end races the runtime's own thread-local
// storage there.
std::map<std::thread::id, std::string>& LastLines() {
    static auto* lines = new std::map<std::thread::id, std::string>;
    return *lines;
}

// The caller holds LineMutex. progressShown is kept, so that PutLine can draw it again.
void EraseProgress() {
    if (progressShown.empty()) return;
    std::fprintf(stderr, "\r%s\r", std::string(progressShown.size(), ' ').c_str());
}

void PutLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(LineMutex());
    EraseProgress();
    std::fputs(line.c_str(), stderr);
    if (!progressShown.empty()) std::fputs(progressShown.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and get escaped; unsigned,
        // they pass unchanged and UTF-8 names stay readable.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char code[8];
            // The escape character, 0x1B, comes out as the four characters \x1B.
            std::snprintf(code, sizeof code, "\\x%02X", u);
            out += code;
        }
    }
    return out;
}

int Fail(int status, const std::string& subject, const std::string& what) {
    const std::string line = subject.empty() ? Escaped(what) : Escaped(subject) + ": " + Escaped(what);
    {
        // Held for this block only: PutLine takes the same mutex, which is not recursive, and
        // would deadlock.
        std::lock_guard<std::mutex> lock(LineMutex());
        LastLines()[std::this_thread::get_id()] = line;
    }
    PutLine("flthost: " + line + "\n");
    return status;
}

int Usage(const std::string& what) { return Fail(kUsage, "", what + "; see flthost help"); }

void Say(const std::string& text) { PutLine("flthost: " + Escaped(text) + "\n"); }

std::string TakeLastLine() {
    std::lock_guard<std::mutex> lock(LineMutex());
    std::map<std::thread::id, std::string>& lines = LastLines();
    const auto found = lines.find(std::this_thread::get_id());
    if (found == lines.end()) return {};
    std::string line = std::move(found->second);
    // Erased because thread ids are reused: a later thread could otherwise collect this one's
    // line.
    lines.erase(found);
    return line;
}

void ShowProgressLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(LineMutex());
    // Padded to the last one's length, so a shorter line leaves nothing of it behind.
    std::string line = text;
    if (line.size() < progressShown.size()) line.append(progressShown.size() - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    // The padded text is stored, so the width never shrinks before ClearProgressLine: "ab" after
    // "abcdef" is kept as six characters.
    progressShown = line;
}

void ClearProgressLine() {
    std::lock_guard<std::mutex> lock(LineMutex());
    EraseProgress();
    std::fflush(stderr);
    // Without this the next PutLine would bring the line back.
    progressShown.clear();
}

std::string CountText(uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits is left: in 99990 that is at i = 2, giving
        // "99,990". The test on i keeps 990 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

int WriteStdout(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fwrite may only fill the buffer, so a full disk can first show at the flush, which is tested
    // first and therefore runs even after a short write.
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
        return Fail(kCannotWrite, "", "cannot write to the standard output");
    return kSuccess;
}
