// Ctrl-C: the first one stops the run at the filter's next abort query, or before the next output
// is moved into place; a second one ends the program at once (for a filter that never asks). Under
// bin/flthost, SIGTERM and SIGHUP come as Ctrl-C, the script's own end counts as one, and a program
// still running 2 s after it ends itself.
#pragma once

#include <atomic>
#include <string>

// Installs the console handler (once; later calls do nothing). Under bin/flthost, also tells the
// script that Ctrl-C may now be sent, and takes one the script caught before.
void CatchInterrupts();
// Set by the first Ctrl-C or Ctrl-Break.
const std::atomic<bool>& InterruptFlag();
inline bool Interrupted() { return InterruptFlag().load(); }
// The same, checking at this moment that bin/flthost still runs (before a file is moved into place).
bool InterruptedNow();

// Ends the program with STATUS once everything is written, and under bin/flthost tells the script
// that status first. A Ctrl-C from here on changes nothing; one whose end is under way wins.
[[noreturn]] void EndProgram(int status);

// From now on the first Ctrl-C ends the program at once (a modal dialog asks for no abort).
void EndAtFirstInterrupt();
