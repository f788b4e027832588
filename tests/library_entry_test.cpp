// The load and unload entry against a recording framework.

#include "binding/library_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binding/standin_framework.h"

namespace {

using namespace globewarp;

// Every call the entry makes, with its arguments, in order.
struct Recording {
    std::vector<std::string> calls;
    // Zero stands for a framework that refuses the module: the entry then returns 0 and asks for
    // no link object.
    int initResult = 1;
    // When false, allocateObject returns null; the attach still returns 1, but
    // constructLibraryLink must not be called.
    bool allocationSucceeds = true;
    // Raw storage handed out as the allocation. The recording constructLibraryLink only logs, so
    // nothing is built here and nothing needs destroying.
    alignas(16) unsigned char object[kLibraryLinkObjectSize];
    ModuleState state{};
};
// The framework's lambdas capture nothing, so they reach the running test's recording through this
// pointer. It is null outside a fixture test, and calling them then would dereference null.
Recording* gRecording = nullptr;

// Names the record and the object so that wrong arguments show in the log.
std::string Arg(const void* p) {
    if (p == &LibraryModuleRecord()) return "record";
    if (p == gRecording->object) return "object";
    return p == nullptr ? "null" : "other";
}

// The lambdas fill the members by position, so their order must follow Framework's declaration.
const Framework kRecordingFramework{
    [] {
        gRecording->calls.push_back("currentModuleState()");
        // Handing out the recording's own state lets a test see afterwards what the entry changed
        // in it.
        return &gRecording->state;
    },
    [](ExtensionModuleRecord& record, ModuleHandle instance) {
        // 0x4000 is only a marker that is compared and never dereferenced. The tests must pass the
        // same value, or the log shows "?".
        gRecording->calls.push_back("initExtensionModule(" + Arg(&record) + ", " +
                                    (instance == reinterpret_cast<ModuleHandle>(0x4000) ? "instance" : "?") + ")");
        return gRecording->initResult;
    },
    [](std::size_t size) -> void* {
        gRecording->calls.push_back("allocateObject(" + std::to_string(size) + ")");
        // The same buffer comes back whatever size is asked for; a wrong size shows only in the
        // logged text.
        return gRecording->allocationSucceeds ? gRecording->object : nullptr;
    },
    [](void* object, ExtensionModuleRecord& record, int system) {
        gRecording->calls.push_back("constructLibraryLink(" + Arg(object) + ", " + Arg(&record) + ", " +
                                    std::to_string(system) + ")");
    },
    [](ExtensionModuleRecord& record, int all) {
        gRecording->calls.push_back("termExtensionModule(" + Arg(&record) + ", " + std::to_string(all) + ")");
    },
};

struct EntryCase {
    const char* name;
    uint32_t reason;
    int initResult;
    bool allocationSucceeds;
    int expectedResult;
    std::vector<std::string> expectedCalls;
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryEntryTest : public testing::TestWithParam<EntryCase> {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty log
    // and default results.
    void SetUp() override { gRecording = &recording_; }
    void TearDown() override { gRecording = nullptr; }
    Recording recording_;
};

TEST_P(LibraryEntryTest, MakesExactlyTheseCallsInOrder) {
    const EntryCase& c = GetParam();
    recording_.initResult = c.initResult;
    recording_.allocationSucceeds = c.allocationSucceeds;
    // This goes to LibraryEntry directly, which withdraws on a detach even with no attach before
    // it, as the detach_withdraws row expects.
    const int result = LibraryEntry(kRecordingFramework, reinterpret_cast<ModuleHandle>(0x4000), c.reason, nullptr);
    EXPECT_EQ(result, c.expectedResult);
    // Comparing the whole list catches an extra, missing or reordered call as well as a wrong
    // argument.
    EXPECT_EQ(recording_.calls, c.expectedCalls);
}

// The size is spelled out as 64, so a change in the size requested fails the test.
const std::vector<std::string> kAttachCalls = {
    "currentModuleState()", "initExtensionModule(record, instance)", "allocateObject(64)",
    "constructLibraryLink(object, record, 0)"};

INSTANTIATE_TEST_SUITE_P(
    Binding, LibraryEntryTest,
    testing::Values(
        EntryCase{"attach_registers", kProcessAttach, 1, true, 1, kAttachCalls},
        EntryCase{"attach_refused_when_initialisation_fails", kProcessAttach, 0, true, 0,
                  {"currentModuleState()", "initExtensionModule(record, instance)"}},
        EntryCase{"attach_accepts_without_memory_for_the_link", kProcessAttach, 1, false, 1,
                  {"currentModuleState()", "initExtensionModule(record, instance)", "allocateObject(64)"}},
        EntryCase{"detach_withdraws", kProcessDetach, 1, true, 1, {"termExtensionModule(record, 0)"}},
        EntryCase{"thread_attach_does_nothing", kThreadAttach, 1, true, 1, {}},
        EntryCase{"thread_detach_does_nothing", kThreadDetach, 1, true, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under TEST_F this parameterised fixture runs once and has no parameter, so GetParam must not be
// called here.
TEST_F(LibraryEntryTest, AttachMovesBothListHeadsIntoTheirInitialSlotsAndEmptiesThem) {
    int classes = 0, factories = 0;
    // Two distinct addresses serve as list heads, so swapping the class and factory lists would
    // show.
    recording_.state = ModuleState{&classes, nullptr, &factories, nullptr};
    ASSERT_EQ(LibraryEntry(kRecordingFramework, reinterpret_cast<ModuleHandle>(0x4000), kProcessAttach, nullptr), 1);
    EXPECT_EQ(recording_.state.classListHead, nullptr);
    EXPECT_EQ(recording_.state.initialClassList, &classes);
    EXPECT_EQ(recording_.state.factoryListHead, nullptr);
    EXPECT_EQ(recording_.state.initialFactoryList, &factories);
}

TEST_F(LibraryEntryTest, TheLibraryNeverWritesItsRegistrationRecord) {
    const ExtensionModuleRecord zero{};
    for (uint32_t reason : {kProcessAttach, kThreadAttach, kThreadDetach, kProcessDetach})
        LibraryEntry(kRecordingFramework, reinterpret_cast<ModuleHandle>(0x4000), reason, nullptr);
    // The recording framework only takes the record's address, so a non-zero byte here would come
    // from the library.
    EXPECT_EQ(std::memcmp(&LibraryModuleRecord(), &zero, sizeof zero), 0);
}

// As the loader calls it: a detach after a refused attach makes no call.
TEST_F(LibraryEntryTest, LoaderDetachAfterARefusedAttachWithdrawsNothing) {
    const auto instance = reinterpret_cast<ModuleHandle>(0x4000);
    recording_.initResult = 0;
    EXPECT_EQ(LoaderEntry(kRecordingFramework, instance, kProcessAttach, nullptr), 0);
    // Clearing the log leaves only what the detach itself adds.
    recording_.calls.clear();
    EXPECT_EQ(LoaderEntry(kRecordingFramework, instance, kProcessDetach, nullptr), 1);
    EXPECT_EQ(recording_.calls, std::vector<std::string>{});

    // A refusal must not outlast the next attach: once one succeeds, the detach withdraws again.
    recording_.initResult = 1;
    EXPECT_EQ(LoaderEntry(kRecordingFramework, instance, kProcessAttach, nullptr), 1);
    recording_.calls.clear();
    EXPECT_EQ(LoaderEntry(kRecordingFramework, instance, kProcessDetach, nullptr), 1);
    EXPECT_EQ(recording_.calls, std::vector<std::string>{"termExtensionModule(record, 0)"});
}

// The stand-in framework: registration builds one link object, withdrawal
// releases it, and a null instance is refused.
TEST(StandInFramework, RegistersAndWithdrawsALibrary) {
    const Framework& framework = StandInFramework();
    // Counts are checked against this starting value, so links left from elsewhere do not matter.
    const std::size_t before = StandInLinkCount();
    int module = 0;
    ASSERT_EQ(LibraryEntry(framework, &module, kProcessAttach, nullptr), 1);
    EXPECT_TRUE(LibraryModuleRecord().initialised);
    EXPECT_EQ(LibraryModuleRecord().instance, &module);
    EXPECT_EQ(StandInLinkCount(), before + 1);
    ASSERT_EQ(LibraryEntry(framework, &module, kProcessDetach, nullptr), 1);
    EXPECT_FALSE(LibraryModuleRecord().initialised);
    EXPECT_EQ(StandInLinkCount(), before);
    // The refused attach must also leave the link count unchanged.
    EXPECT_EQ(LibraryEntry(framework, nullptr, kProcessAttach, nullptr), 0);
    EXPECT_EQ(StandInLinkCount(), before);
}

} // namespace
