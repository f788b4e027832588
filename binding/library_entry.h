// The library's entry for load and unload, with the platform's library-entry
// contract: (module instance handle, reason, reserved) -> nonzero to accept.
#pragma once

#include <cstdint>

#include "binding/framework.h"

namespace globewarp {

inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;
inline constexpr uint32_t DLL_THREAD_ATTACH = 2;
inline constexpr uint32_t DLL_THREAD_DETACH = 3;

// On attach, registers the library with the framework as an extension
// library; returns 0 when the framework refuses. On detach, withdraws the
// registration. Thread reasons do nothing. Platform-neutral: a Windows build
// returns its result straight from its library entry.
int LibraryEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* reserved);

// The library's own registration record, which every framework call receives.
ExtensionModuleRecord& LibraryModuleRecord();

} // namespace globewarp
