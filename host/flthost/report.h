// What flthost tells its user: the exit statuses, and the one line on stderr that goes with a failure.
#pragma once

#include <string>

enum ExitStatus : int {
    kSuccess = 0,
    kFilterFailed = 1,  // the filter reported failure, was aborted, or its dialog failed
    kBadInput = 2,      // usage error, or a file that cannot be used
};

// Prints "flthost: subject: what" (or "flthost: what") as one line and returns status. Any control
// character a file name or a file's text holds is escaped, so the line stays one line.
int Fail(int status, const std::string& subject, const std::string& what);
// A usage error (exit 2), with the pointer to --help.
int Usage(const std::string& what);
// The text as it may stand in one line: control characters as \n, \r, \t or \xNN.
std::string Escaped(const std::string& text);

// Writes text to stdout and flushes it: exit status 2 with one line when that fails (a full disk,
// a closed pipe), else kSuccess.
int WriteStdout(const std::string& text);
