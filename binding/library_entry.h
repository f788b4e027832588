// The library's entry for load and unload, with the platform's library-entry
// contract: (module instance handle, reason, reserved) -> nonzero to accept.
#pragma once

#include <cstdint>

#include "binding/framework.h"

namespace globewarp {

// The platform's load reasons (its DLL_PROCESS_ATTACH and siblings), named so
// that they cannot collide with the platform's own macros of those names.
inline constexpr uint32_t kProcessDetach = 0;
inline constexpr uint32_t kProcessAttach = 1;
inline constexpr uint32_t kThreadAttach = 2;
inline constexpr uint32_t kThreadDetach = 3;

// On attach, registers the library with the framework as an extension
// library; returns 0 when the framework refuses. On detach, withdraws the
// registration. Thread reasons do nothing. Platform-neutral: a Windows build
// returns its result straight from its library entry.
int LibraryEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* reserved);

// LibraryEntry as the platform's loader calls it: a detach after a refused
// (or missing) attach withdraws nothing, since nothing was registered.
int LoaderEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* reserved);

// The library's own registration record, which every framework call receives.
ExtensionModuleRecord& LibraryModuleRecord();

} // namespace globewarp
