#include <cstdio>

// The main window is not built yet: the program only reports that and ends.
int main()
{
    std::puts("Pelmora " PELMORA_VERSION ": the engine libraries are built; the main window is not available yet.");
    return 0;
}
