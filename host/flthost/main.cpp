#include "flthost.h"
#include "hidden_desktop.h"
#include "interrupt.h"

int main(int argc, char** argv) {
    UseHiddenDesktopForRuns();
    const int status = FlthostMain(argc, argv);
    RecordExitStatus(status);
    return status;
}
