#include "binding/library_entry.h"

namespace globewarp {
namespace {

ExtensionModuleRecord gModuleRecord{}; // zero when the library is loaded

// Runs before anything else of the library at load: hands the lists the
// framework gathered so far over to their initial-list slots, so that this
// library's registrations start from empty lists.
int PreInitialisationHook(const Framework& framework, uint32_t reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleState* state = framework.currentModuleState();
        state->initialClassList = state->classListHead;
        state->classListHead = nullptr;
        state->initialFactoryList = state->factoryListHead;
        state->factoryListHead = nullptr;
    }
    return 1;
}

int LoadHandler(const Framework& framework, ModuleHandle instance, uint32_t reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (framework.initExtensionModule(gModuleRecord, instance) == 0) return 0;
        // The link object lives on for the framework; failing to get one is not an error.
        if (void* memory = framework.allocateObject(kLibraryLinkObjectSize))
            framework.constructLibraryLink(memory, gModuleRecord, 0);
    } else if (reason == DLL_PROCESS_DETACH) {
        framework.termExtensionModule(gModuleRecord, 0);
    }
    return 1;
}

} // namespace

ExtensionModuleRecord& LibraryModuleRecord() { return gModuleRecord; }

int LibraryEntry(const Framework& framework, ModuleHandle instance, uint32_t reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (PreInitialisationHook(framework, reason) == 0) return 0;
        // The library has no static initialisers to run here.
        return LoadHandler(framework, instance, reason);
    }
    if (reason == DLL_PROCESS_DETACH) {
        const int result = LoadHandler(framework, instance, reason);
        // The library registers no exit functions and has no termination tables.
        if (PreInitialisationHook(framework, reason) == 0) return 0;
        return result;
    }
    return LoadHandler(framework, instance, reason);
}

} // namespace globewarp
