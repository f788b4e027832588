#include "binding/standin_framework.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <mutex>
#endif

namespace globewarp {
namespace {

// The link object ties a registered library into the framework's registry.
struct LibraryLink {
    ExtensionModuleRecord* module;
    LibraryLink* next;
    bool system;
};
static_assert(sizeof(LibraryLink) <= kLibraryLinkObjectSize);

// One lock for the registry. Windows builds use the system's own lock, which
// needs no thread support from the C++ runtime.
#if defined(_WIN32)
SRWLOCK gRegistryLock = SRWLOCK_INIT;
class RegistryLock {
public:
    RegistryLock() { AcquireSRWLockExclusive(&gRegistryLock); }
    ~RegistryLock() { ReleaseSRWLockExclusive(&gRegistryLock); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};
#else
std::mutex gRegistryMutex;
class RegistryLock {
public:
    RegistryLock() : lock_(gRegistryMutex) {}

private:
    std::lock_guard<std::mutex> lock_;
};
#endif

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
    RegistryLock lock;
    record.initialised = true;
    record.instance = instance;
    return 1;
#endif
}

void* AllocateObject(std::size_t size) { return std::malloc(size); }

void ConstructLibraryLink(void* object, ExtensionModuleRecord& record, int system) {
    RegistryLock lock;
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
    RegistryLock lock;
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
    RegistryLock lock;
    return gLinkCount;
}

} // namespace globewarp
