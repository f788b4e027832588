// What the library needs of its host's application framework to register
// itself as an extension library when loaded and to withdraw when unloaded.
// The library reaches the framework only through a Framework table, so that a
// stand-in, or a test's recording framework, can take its place.
#pragma once

#include <cstddef>

namespace globewarp {

// The platform's module instance handle: what identifies the loaded library.
using ModuleHandle = void*;

// The framework's record of the module being initialised. The library moves
// the two list heads into their initial-list slots at load.
struct ModuleState {
    void* classListHead;
    void* initialClassList;
    void* factoryListHead;
    void* initialFactoryList;
};

// The framework's per-library registration record. Its contents belong to the
// framework: the library owns one, zero at load, and only hands it over.
struct ExtensionModuleRecord {
    bool initialised;
    ModuleHandle instance;
    void* links; // the framework's chain of link objects built for this module
};

// The library-link object is built in this many bytes of framework memory.
inline constexpr std::size_t kLibraryLinkObjectSize = 64;

struct Framework {
    ModuleState* (*currentModuleState)();
    // Nonzero on success; 0 makes the library refuse its load.
    int (*initExtensionModule)(ExtensionModuleRecord& record, ModuleHandle instance);
    // Memory for a framework object, or null.
    void* (*allocateObject)(std::size_t size);
    // Builds the library-link object in place in memory from allocateObject.
    void (*constructLibraryLink)(void* object, ExtensionModuleRecord& record, int system);
    void (*termExtensionModule)(ExtensionModuleRecord& record, int all);
};

} // namespace globewarp
