// What flthost tells its user: the exit statuses, the one line on stderr that goes with a failure,
// and the progress line those lines must never be glued onto.
#pragma once

#include <cstdint>
#include <string>

enum ExitStatus : int {
    kSuccess = 0,
    kFilterFailed = 1,  // the filter reported failure, was aborted or interrupted, or its dialog failed
    kUsage = 2,         // the command line is wrong
    kBadInput = 2,      // a file that cannot be used
    kCannotWrite = 2,   // an output, the message log, the report or the standard output
    kOutOfMemory = 2,   // a frame that does not fit
    kCancelled = 3,     // configure: the user closed the dialog with Cancel
};

// Prints "flthost: subject: what" (or "flthost: what") as one line and returns status. Any control
// character a file name or a file's text holds is escaped, so the line stays one line. The line is
// also kept for this thread's TakeLastLine.
int Fail(int status, const std::string& subject, const std::string& what);
// A usage error (exit 2), with the pointer to help.
int Usage(const std::string& what);
// "flthost: " and the escaped text, one line on stderr, kept off the progress line.
void Say(const std::string& text);
// The last line Fail printed on this thread (without "flthost: "), and forgets it.
std::string TakeLastLine();
// The text as it may stand in one line: control characters as \n, \r, \t or \xNN.
std::string Escaped(const std::string& text);

// The progress line on a terminal: drawn over itself, taken away before any other line is printed
// and drawn again after it.
void ShowProgressLine(const std::string& text);
void ClearProgressLine();

// A count with thousands marked: "99,990".
std::string CountText(uint64_t count);

// Writes text to stdout and flushes it: exit status 2 with one line when that fails (a full disk,
// a closed pipe), else kSuccess.
int WriteStdout(const std::string& text);
