#include "flthost.h"
#include "interrupt.h"

int main(int argc, char** argv) {
    const int status = FlthostMain(argc, argv);
    RecordExitStatus(status);
    return status;
}
