// The second-launch bench's baseline: does nothing. Linked with every library of the
// application as the application program was before its entry checked the guard first, so
// its time is what the dynamic loader alone costs before main().
int main() { return 0; }
