// The end-to-end bench's start-up floor: a Windows program that does nothing, as Wine starts it warm.
int main() { return 0; }
