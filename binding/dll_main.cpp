// The Windows library entry: the platform's loader calls it directly, and a
// refusal (0) on attach makes the load fail. The loader then still calls it
// with the detach reason, which withdraws nothing for a refused attach.

#include <windows.h>

#include "binding/library_entry.h"
#include "binding/standin_framework.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return globewarp::LoaderEntry(globewarp::StandInFramework(), instance, uint32_t(reason), reserved);
}
