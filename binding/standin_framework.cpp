#include "binding/standin_framework.h"

#include <cstdlib>
#include <new>

#include "support/lock.h"

namespace globewarp {
namespace {

// The link object ties a registered library into the framework's registry.
struct LibraryLink {
    ExtensionModuleRecord* module;
    LibraryLink* next;
    bool system;
};
static_assert(sizeof(LibraryLink) <= kLibraryLinkObjectSize);

// One lock for the registry.
globewarp_support::Lock gRegistryLock;

ModuleState gModuleState{};
std::size_t gLinkCount = 0;

ModuleState* CurrentModuleState() { return &gModuleState; }

int InitExtensionModule(ExtensionModuleRecord& record, ModuleHandle instance) {
#if defined(GLOBEWARP_FRAMEWORK_REFUSES)
    // The test variant: a framework that refuses every registration.
    (void)record;
    (void)instance;
    return 0;
#else
    if (instance == nullptr) return 0;
    const globewarp_support::Locked lock(gRegistryLock);
    record.initialised = true;
    record.instance = instance;
    return 1;
#endif
}

void* AllocateObject(std::size_t size) { return std::malloc(size); }

void ConstructLibraryLink(void* object, ExtensionModuleRecord& record, int system) {
    const globewarp_support::Locked lock(gRegistryLock);
    auto* link = new (object) LibraryLink{&record, static_cast<LibraryLink*>(record.links), system != 0};
    record.links = link;
    ++gLinkCount;
}

// Withdraws the library: the framework releases the link objects it holds
// for it, which the library itself never destroys.
void TermExtensionModule(ExtensionModuleRecord& record, int /*all*/) {
#if defined(GLOBEWARP_FRAMEWORK_REFUSES)
    std::abort(); // nothing was registered, so nothing may be withdrawn
#endif
    const globewarp_support::Locked lock(gRegistryLock);
    auto* link = static_cast<LibraryLink*>(record.links);
    while (link != nullptr) {
        LibraryLink* next = link->next;
        link->~LibraryLink();
        std::free(link);
        --gLinkCount;
        link = next;
    }
    record = ExtensionModuleRecord{};
}

constexpr Framework kStandIn{CurrentModuleState, InitExtensionModule, AllocateObject, ConstructLibraryLink,
                             TermExtensionModule};

} // namespace

const Framework& StandInFramework() { return kStandIn; }

std::size_t StandInLinkCount() {
    const globewarp_support::Locked lock(gRegistryLock);
    return gLinkCount;
}

} // namespace globewarp
