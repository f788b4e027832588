// The Windows library entry: the platform's loader calls it directly, and a
// refusal (0) on attach makes the load fail.

#include <windows.h>

#include "binding/library_entry.h"
#include "binding/standin_framework.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return globewarp::LibraryEntry(globewarp::StandInFramework(), instance, uint32_t(reason), reserved);
}
