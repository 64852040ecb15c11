// The DLL's entry routine. It is the image's entry point itself, with no C
// runtime start-up before it: the library has no state, so loading sets up
// nothing and unloading releases nothing, for threads and processes alike.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
