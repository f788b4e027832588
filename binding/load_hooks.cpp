// Runs the library entry when the loader maps the shared library into a
// process (at program start or dlopen) and when it unmaps it.
//
// A loader here cannot be refused from a load-time hook. When the framework
// refuses the registration, the library stays loaded but unregistered:
// GlobeWarp works as ever, and the unload has nothing to withdraw.

#include <dlfcn.h>

#include "binding/library_entry.h"
#include "binding/standin_framework.h"

namespace globewarp {
namespace {

// The platform's instance handle is the module's load address.
ModuleHandle ThisModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor(101))) void AttachToFramework() {
    LoaderEntry(StandInFramework(), ThisModule(), kProcessAttach, nullptr);
}

__attribute__((destructor(101))) void DetachFromFramework() {
    LoaderEntry(StandInFramework(), ThisModule(), kProcessDetach, nullptr);
}

} // namespace
} // namespace globewarp
