#include "flthost.h"

int main(int argc, char** argv) { return FlthostMain(argc, argv); }
