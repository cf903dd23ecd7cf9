// The first Wine process of a new server boots the prefix, and the services it starts keep that
// process's standard error and every other descriptor it has for as long as the server runs. So
// bin/flthost starts this program first, detached and with nothing of the caller's, and the batch
// host only after it. It does nothing of its own.
int main() { return 0; }
