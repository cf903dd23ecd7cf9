// flthost as a function: the whole program, callable in process (the fuzz program runs it so).
// Writes to stdout and stderr as the program does and returns its exit status.
#pragma once

int FlthostMain(int argc, char** argv);
