#include "report.h"

#include <cstdio>

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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
            std::snprintf(code, sizeof code, "\\x%02X", u);
            out += code;
        }
    }
    return out;
}

int Fail(int status, const std::string& subject, const std::string& what) {
    const std::string line =
        subject.empty() ? "flthost: " + Escaped(what) + "\n" : "flthost: " + Escaped(subject) + ": " + Escaped(what) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return status;
}

int Usage(const std::string& what) { return Fail(kBadInput, "", what + " (flthost --help lists the commands)"); }

int WriteStdout(const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
        return Fail(kBadInput, "", "cannot write to the standard output");
    return kSuccess;
}
