// A program that ends as flthost does, while threads it started just before are still starting (a
// task pool made late, a Ctrl-C's thread). Arguments: the status to end with, the threads to start.
// It prints "done" without flushing: the end must write it out.
#include "interrupt.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

DWORD WINAPI Idle(void*) {
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = argc > 1 ? std::atoi(argv[1]) : 0;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
    std::printf("done\n");
    for (int i = 0; i < threads; ++i) {
        const HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
        if (thread) CloseHandle(thread);
    }
    EndProgram(status);
}
