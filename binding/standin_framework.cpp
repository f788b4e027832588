#include "binding/standin_framework.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace globewarp {
namespace {

// The link object ties a registered library into the framework's registry.
struct LibraryLink {
    ExtensionModuleRecord* module;
    LibraryLink* next;
    bool system;
};
static_assert(sizeof(LibraryLink) <= kLibraryLinkObjectSize);

std::mutex gRegistryMutex;
ModuleState gModuleState{};
std::size_t gLinkCount = 0;

ModuleState* CurrentModuleState() { return &gModuleState; }

int InitExtensionModule(ExtensionModuleRecord& record, ModuleHandle instance) {
    if (instance == nullptr) return 0;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    record.initialised = true;
    record.instance = instance;
    return 1;
}

void* AllocateObject(std::size_t size) { return std::malloc(size); }

void ConstructLibraryLink(void* object, ExtensionModuleRecord& record, int system) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto* link = new (object) LibraryLink{&record, static_cast<LibraryLink*>(record.links), system != 0};
    record.links = link;
    ++gLinkCount;
}

// Withdraws the library: the framework releases the link objects it holds
// for it, which the library itself never destroys.
void TermExtensionModule(ExtensionModuleRecord& record, int /*all*/) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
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
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    return gLinkCount;
}

} // namespace globewarp
