#include "binding/library_entry.h"

namespace globewarp {
namespace {

ExtensionModuleRecord gModuleRecord{}; // zero when the library is loaded
bool gRegistered = false;             // the last attach was accepted

// Runs before anything else of the library at load: hands the lists the
// framework gathered so far over to their initial-list slots, so that this
// library's registrations start from empty lists.
int PreInitialisationHook(const Framework& framework, uint32_t reason) {
    if (reason == kProcessAttach) {
        ModuleState* state = framework.currentModuleState();
        state->initialClassList = state->classListHead;
        state->classListHead = nullptr;
        state->initialFactoryList = state->factoryListHead;
        state->factoryListHead = nullptr;
    }
    return 1;
}

int LoadHandler(const Framework& framework, ModuleHandle instance, uint32_t reason) {
    if (reason == kProcessAttach) {
        if (framework.initExtensionModule(gModuleRecord, instance) == 0) return 0;
        // The link object lives on for the framework; failing to get one is not an error.
        if (void* memory = framework.allocateObject(kLibraryLinkObjectSize))
            framework.constructLibraryLink(memory, gModuleRecord, 0);
    } else if (reason == kProcessDetach) {
        framework.termExtensionModule(gModuleRecord, 0);
    }
    return 1;
}

} // namespace

ExtensionModuleRecord& LibraryModuleRecord() { return gModuleRecord; }

int LibraryEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* /*reserved*/) {
    if (reason == kProcessAttach) {
        if (PreInitialisationHook(framework, reason) == 0) return 0;
        // The library has no static initialisers to run here.
        return LoadHandler(framework, instance, reason);
    }
    if (reason == kProcessDetach) {
        const int result = LoadHandler(framework, instance, reason);
        // The library registers no exit functions and has no termination tables.
        if (PreInitialisationHook(framework, reason) == 0) return 0;
        return result;
    }
    return LoadHandler(framework, instance, reason);
}

int LoaderEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* reserved) {
    if (reason == kProcessAttach) {
        gRegistered = LibraryEntry(framework, instance, reason, reserved) != 0;
        return gRegistered ? 1 : 0;
    }
    if (reason == kProcessDetach) {
        if (!gRegistered) return 1;
        gRegistered = false;
    }
    return LibraryEntry(framework, instance, reason, reserved);
}

} // namespace globewarp
