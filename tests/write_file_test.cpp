// GlobeWarpWriteFile: the caller's bytes at the output path by the route the
// file calls write by. Afterwards the path holds every new byte or what it
// held before, nothing is left beside it, and a replaced file keeps what it
// was; a status and errno name each failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>

#  include <thread>
#endif

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "test_threads.h"

namespace {

namespace fs = std::filesystem;

// Longer than the new bytes, so that a file written in place shows whether
// it was cut to their length.
const std::vector<uint8_t> kOldBytes(5000, 0x5A);
// This must stay above kAll: objects at namespace scope in one file are initialised in the order
// they are defined, and kAll takes its value from this vector's size.
const std::vector<uint8_t> kNewBytes = fixture::MakeBmp({20, 10});

// The file's identity on its volume: a replace gives the path a new file.
uint64_t FileIdentity(const fs::path& path) {
#if defined(_WIN32)
    // Only attributes are asked for and all sharing is allowed, so that the query does not shut
    // out other users of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
    // directory, which the directory cases have at this path.
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Zero stands for "no identity", as when nothing is at the path. Those cases never compare
    // identities.
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1
    // and low 2 give 0x100000002.
    return known ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
#else
    struct stat status;
    // The inode number is unique only within one file system. That is enough here, since the
    // values compared come from the same path before and after a call.
    return stat(path.c_str(), &status) == 0 ? uint64_t(status.st_ino) : 0;
#endif
}

enum class Before { kNothing, kFile, kHardLinkedFile, kDirectory }; // at out.bmp

// One row of the table below. The expected errno is 0 on success, so the call has to clear errno
// itself and not merely leave it alone.
struct WriteCase {
    const char* name;
    Before before;
    const char* output;    // the path given, in the scratch directory; null: a null path
    bool nullBytes;        // bytes is a null pointer
    std::size_t size;      // how many of kNewBytes are written
    GlobeWarpStatus status;
    int error;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name where
    // it would otherwise dump the struct's raw bytes.
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteFileTest : public testing::TestWithParam<WriteCase> {
protected:
    // GoogleTest builds a new fixture object for each case, so each case has a directory object of
    // its own. The exact list of entries checked at the end counts on that.
    fixture::ScratchDir dir_;
};

// Sets up what the row says is at out.bmp, makes one call, then checks the status, errno, the
// directory's entries and the content at the path. The expected content is the new bytes on
// GLOBEWARP_OK and the old ones otherwise.
TEST_P(WriteFileTest, WritesEveryByteOrLeavesWhatWasThere) {
    const WriteCase& c = GetParam();
    const fs::path out = dir_ / "out.bmp", link = dir_ / "link.bmp";
    // Compared element by element with the directory's entries, so order matters: link.bmp has to
    // go in before out.bmp.
    std::vector<std::string> names; // in the scratch directory afterwards
    if (c.before == Before::kDirectory) fs::create_directory(out);
    if (c.before == Before::kFile || c.before == Before::kHardLinkedFile) fixture::WriteBytes(out, kOldBytes);
    if (c.before == Before::kHardLinkedFile) {
        fs::create_hard_link(out, link);
        names.push_back("link.bmp");
    }
#if !defined(_WIN32)
    // A mode that a plain creation would not usually give: with the common umask of 022 a new file
    // gets 0644, so a replacement that lost the old mode would show.
    if (c.before == Before::kFile) fs::permissions(out, fs::perms(0640));
#endif
    // Taken after the setup and before the call, so that a change can only come from the call.
    const uint64_t identity = FileIdentity(out);

    const std::string path = c.output != nullptr ? fixture::FileCallPath(dir_ / c.output) : "";
    // A value that no case expects. If the call returned without setting errno, 12345 would still
    // be there and the comparison with c.error would fail, on success too.
    errno = 12345;
    const GlobeWarpStatus status =
        GlobeWarpWriteFile(c.output != nullptr ? path.c_str() : nullptr, c.nullBytes ? nullptr : kNewBytes.data(), c.size);
    // Saved at once, because the checks below make file calls of their own that may change errno.
    const int error = errno;

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    // A size above kNewBytes.size() would run past the vector's end, so rows must stay within
    // kAll. Size 0 gives an empty vector, which is what an emptied file must equal.
    const std::vector<uint8_t> written(kNewBytes.begin(), kNewBytes.begin() + std::ptrdiff_t(c.size));
    // Something already at the path must still be there whatever the outcome. At a free path only
    // success may add an entry, so missing_directory and null_path expect an empty list.
    if (c.before != Before::kNothing || status == GLOBEWARP_OK) names.push_back("out.bmp");
    EXPECT_EQ(fixture::Entries(dir_.path()), names) << "a new file left beside the output, or none made";
    switch (c.before) {
    case Before::kNothing:
        // On failure there is nothing to read: the check of the entries has already shown that no
        // file was made.
        if (status == GLOBEWARP_OK) {
            EXPECT_EQ(fixture::ReadBytes(out), written);
        }
        break;
    case Before::kFile:
        // Vector equality covers the length as well. After a success over the 5000 old bytes, any
        // tail left from them would make the comparison fail.
        EXPECT_EQ(fixture::ReadBytes(out), status == GLOBEWARP_OK ? written : kOldBytes);
        if (status == GLOBEWARP_OK) {
            EXPECT_NE(FileIdentity(out), identity) << "written in place, not replaced";
        }
#if !defined(_WIN32)
        // Checked on failure too: a refused call must not touch the mode either.
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
#endif
        break;
    case Before::kHardLinkedFile: // written in place: both names show the new bytes
        EXPECT_EQ(fixture::ReadBytes(out), status == GLOBEWARP_OK ? written : kOldBytes);
        EXPECT_EQ(fixture::ReadBytes(link), fixture::ReadBytes(out));
        // An unchanged identity shows that out.bmp was not given a new file, which would have
        // parted it from link.bmp.
        EXPECT_EQ(FileIdentity(out), identity);
        break;
    case Before::kDirectory:
        EXPECT_TRUE(fs::is_directory(out));
        break;
    }
}

const std::size_t kAll = kNewBytes.size();

INSTANTIATE_TEST_SUITE_P(
    WriteFile, WriteFileTest,
    testing::Values(
        WriteCase{"new_file", Before::kNothing, "out.bmp", false, kAll, GLOBEWARP_OK, 0},
        WriteCase{"existing_file_is_replaced_keeping_its_mode", Before::kFile, "out.bmp", false, kAll, GLOBEWARP_OK, 0},
        WriteCase{"hard_linked_file_is_written_in_place_and_cut", Before::kHardLinkedFile, "out.bmp", false, kAll,
                  GLOBEWARP_OK, 0},
        WriteCase{"zero_bytes_over_a_file", Before::kFile, "out.bmp", false, 0, GLOBEWARP_OK, 0},
        WriteCase{"zero_bytes_in_place", Before::kHardLinkedFile, "out.bmp", false, 0, GLOBEWARP_OK, 0},
        WriteCase{"null_bytes_of_size_zero_make_an_empty_file", Before::kNothing, "out.bmp", true, 0, GLOBEWARP_OK, 0},
        WriteCase{"directory_is_refused", Before::kDirectory, "out.bmp", false, kAll, GLOBEWARP_OUTPUT_OPEN,
                  EISDIR},
        WriteCase{"missing_directory", Before::kNothing, "no/such/out.bmp", false, kAll, GLOBEWARP_OUTPUT_OPEN,
                  ENOENT},
        WriteCase{"null_path", Before::kNothing, nullptr, false, kAll, GLOBEWARP_INVALID_ARGUMENT, EINVAL},
        WriteCase{"null_bytes_of_size_above_zero", Before::kFile, "out.bmp", true, 5, GLOBEWARP_INVALID_ARGUMENT,
                  EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// (A link swapped in mid-call: OutputRoute/LinkSwappedMidCallTest, for GlobeWarpWriteFile too.)

} // namespace

// GlobeWarpWriteFileWith: the bytes are made by the caller's fill in the one
// block it is given, a new file's own mapping where there is a new file.
namespace {
namespace with {

// What fill does, and what it saw.
struct Filling {
    const std::vector<uint8_t>* bytes = nullptr;
    int32_t result = GLOBEWARP_OK; // what fill returns
    int errorLeft = 0;          // errno fill leaves where it gives up (0: none)
    int threads = 1;            // how many threads share the block
    fs::path directory;         // where the block's mapping must be from, if mapped
    int calls = 0;
    std::size_t sizeGiven = 0;
    bool mapped = false;        // the block was a mapping of a file in directory
};

#if defined(_WIN32)
// The process's map is read from /proc, so there is no answer here. The test checks the mapped
// field only off Windows.
bool IsMappingOfFileIn(const void*, const fs::path&) { return false; }
#else
// Whether address lies in a mapping of a file in directory, by the process's map.
bool IsMappingOfFileIn(const void* address, const fs::path& directory) {
    // Each line of the map reads "start-end perms offset dev inode path", with the addresses in
    // hexadecimal and the path missing for anonymous memory.
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    const uintptr_t at = uintptr_t(address);
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long start = 0, end = 0;
        int pathAt = 0;
        // The count is 2 when both addresses were read, since neither the skipped fields nor %n
        // add to it; %n stores where the path begins. The end is exclusive: for 1000-3000 the
        // address 2abc matches, while 3000 belongs to whatever mapping comes next.
        if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 || at < start || at >= end)
            continue;
        // rfind with position 0 tests only the start of the string. The added slash keeps a
        // directory /tmp/a from matching a file under /tmp/ab.
        found = std::string(line + pathAt).rfind(directory.string() + "/", 0) == 0;
        // Mappings do not overlap, so the first one that holds the address settles the answer.
        break;
    }
    std::fclose(maps);
    return found;
}
#endif

int32_t GLOBEWARP_CALL Fill(void* context, uint8_t* block, std::size_t size) {
    Filling& f = *static_cast<Filling*>(context);
    ++f.calls;
    f.sizeGiven = size;
    f.mapped = size > 0 && IsMappingOfFileIn(block, f.directory);
    if (f.result != GLOBEWARP_OK) {
        if (size > 0) block[0] = 0xEE; // a part made before giving up
        errno = f.errorLeft;
        return f.result;
    }
    // Disjoint parts, each made on a thread of its own.
    const std::size_t part = (size + std::size_t(f.threads) - 1) / std::size_t(f.threads);
    fixture::RunOnThreads(f.threads, [&](int i) {
        const std::size_t from = std::min(size, part * std::size_t(i)), to = std::min(size, from + part);
        if (to > from) std::memcpy(block + from, f.bytes->data() + from, to - from);
    });
    return GLOBEWARP_OK;
}

// The same for GlobeWarpWriteFileInParts: each thread writes its share of
// the bytes as parts of at most a page and a bit, last part first.
int32_t GLOBEWARP_CALL FillParts(void* context, GlobeWarpParts* parts, std::size_t size) {
    Filling& f = *static_cast<Filling*>(context);
    ++f.calls;
    f.sizeGiven = size;
    if (f.result != GLOBEWARP_OK) {
        if (size > 0) GlobeWarpWritePart(parts, 0, f.bytes->data(), 1); // a part made before giving up
        errno = f.errorLeft;
        return f.result;
    }
    const std::size_t share = (size + std::size_t(f.threads) - 1) / std::size_t(f.threads), most = 4096 + 17;
    std::atomic<int> failures{0};
    fixture::RunOnThreads(f.threads, [&](int i) {
        const std::size_t from = std::min(size, share * std::size_t(i)), to = std::min(size, from + share);
        for (std::size_t end = to; end > from;) {
            const std::size_t begin = end - std::min(most, end - from);
            if (GlobeWarpWritePart(parts, begin, f.bytes->data() + begin, end - begin) != GLOBEWARP_OK) ++failures;
            end = begin;
        }
    });
    return failures == 0 ? GLOBEWARP_OK : GLOBEWARP_OUTPUT_WRITE;
}

enum class At { kNothing, kFile, kHardLinkedFile, kDirectory, kFifo };

// One row of the larger table. calls and mapped tell the routes apart: 0 calls means refusal
// before any bytes were made, and mapped tells a new file's own mapping from a block of other
// memory.
struct WithCase {
    const char* name;
    At before;
    std::size_t size;      // bytes of kBig written
    uint32_t flags;
    int32_t fillResult;
    int fillError;         // errno fill leaves where it gives up
    // At least 1, since Fill divides by it.
    int threads;
    bool appearsMeanwhile; // a file is made at the name once the route is decided
    bool noFallocate;      // the file system reserves no blocks (tests' hook)
    GlobeWarpStatus status;
    int error;
    int calls;             // how often fill is called
    bool mapped;           // fill is given the new file's own mapping (Linux)
    friend void PrintTo(const WithCase& c, std::ostream* os) { *os << c.name; }
};

// Large enough that each of eight threads has many pages of its own.
const std::vector<uint8_t> kBig = [] {
    std::vector<uint8_t> bytes(std::size_t(3) << 20);
    // i * 131 alone repeats every 256 bytes and would make all pages alike. Adding i >> 12 shifts
    // each page by one: byte 0 is 0 and byte 4096 is 1, so a part copied to a neighbouring page
    // shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 12));
    return bytes;
}();
const std::vector<uint8_t> kAppeared(77, 0x33);

// Each case by both calls: the one block, and the parts (bool: in parts).
class WriteFileWithTest : public testing::TestWithParam<std::tuple<WithCase, bool>> {
protected:
    // Both switches are globals that the test body sets, so they are put back here even when a
    // case stops early.
    void TearDown() override {
#if !defined(_WIN32)
        globewarp::gRouteDecidedHook = nullptr;
        globewarp::gFallocateUnsupported = false;
#endif
    }
    fixture::ScratchDir dir_;
};

fs::path gAppearing;

TEST_P(WriteFileWithTest, FillsOneBlockAndWritesItByTheRoute) {
    const WithCase& c = std::get<0>(GetParam());
    const bool inParts = std::get<1>(GetParam());
#if defined(_WIN32)
    if (c.before == At::kFifo || c.appearsMeanwhile || c.noFallocate) GTEST_SKIP() << "Linux only";
#endif
    const fs::path out = dir_ / "out.bmp", link = dir_ / "link.bmp";
    std::vector<std::string> names{"out.bmp"};
    switch (c.before) {
    case At::kNothing: names.clear(); break;
    case At::kFile: fixture::WriteBytes(out, kOldBytes); break;
    case At::kHardLinkedFile:
        fixture::WriteBytes(out, kOldBytes);
        fs::create_hard_link(out, link);
        names.insert(names.begin(), "link.bmp");
        break;
    case At::kDirectory: fs::create_directory(out); break;
    case At::kFifo: break;
    }
#if !defined(_WIN32)
    if (c.before == At::kFile) fs::permissions(out, fs::perms(0640));
    if (c.before == At::kFifo) {
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    }
    // A reader only where the call opens the FIFO: one whose open started
    // after a refusal would wait for ever.
    const bool reads = c.before == At::kFifo && c.status == GLOBEWARP_OK;
    std::vector<uint8_t> received;
    std::thread reader;
    if (reads) reader = std::thread([&] { received = fixture::ReadBytes(out); });
    gAppearing = out;
    if (c.appearsMeanwhile) globewarp::gRouteDecidedHook = [] { fixture::WriteBytes(gAppearing, kAppeared); };
    globewarp::gFallocateUnsupported = c.noFallocate;
#endif
    const uint64_t identity = FileIdentity(out);
    const std::vector<uint8_t> bytes(kBig.begin(), kBig.begin() + std::ptrdiff_t(c.size));
    Filling filling;
    filling.bytes = &bytes;
    filling.result = c.fillResult;
    filling.errorLeft = c.fillError;
    filling.threads = c.threads;
    filling.directory = fs::canonical(dir_.path());

    const std::string path = fixture::FileCallPath(out);
    errno = 12345;
    const GlobeWarpStatus status = inParts ? GlobeWarpWriteFileInParts(path.c_str(), c.size, c.flags, FillParts, &filling)
                                           : GlobeWarpWriteFileWith(path.c_str(), c.size, c.flags, Fill, &filling);
    const int error = errno;
#if !defined(_WIN32)
    if (reads) {
        fixture::EndFifoWaits(out);
        reader.join();
    }
#endif

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(filling.calls, c.calls);
    if (c.calls > 0) {
        EXPECT_EQ(filling.sizeGiven, c.size);
    }
#if !defined(_WIN32)
    EXPECT_EQ(filling.mapped, c.mapped && !inParts);
#endif
    if (c.appearsMeanwhile || (c.before == At::kNothing && status == GLOBEWARP_OK)) names.push_back("out.bmp");
    EXPECT_EQ(fixture::Entries(dir_.path()), names) << "a new file left beside the output, or none made";
    const bool written = status == GLOBEWARP_OK;
    switch (c.before) {
    case At::kNothing:
        if (c.appearsMeanwhile) {
            EXPECT_EQ(fixture::ReadBytes(out), kAppeared) << "the file that appeared is kept";
        } else if (written) {
            EXPECT_EQ(fixture::ReadBytes(out), bytes);
        }
        break;
    case At::kFile:
        EXPECT_EQ(fixture::ReadBytes(out), written ? bytes : kOldBytes);
        EXPECT_EQ(FileIdentity(out) != identity, written) << "a replace gives the name a new file, else none";
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
#endif
        break;
    case At::kHardLinkedFile:
        EXPECT_EQ(fixture::ReadBytes(out), written ? bytes : kOldBytes);
        EXPECT_EQ(fixture::ReadBytes(link), fixture::ReadBytes(out));
        EXPECT_EQ(FileIdentity(out), identity);
        break;
    case At::kDirectory: EXPECT_TRUE(fs::is_directory(out)); break;
    case At::kFifo:
#if !defined(_WIN32)
        EXPECT_EQ(received, written ? bytes : std::vector<uint8_t>{});
#endif
        break;
    }
}

constexpr std::size_t kPage = 4096;
const std::size_t kAllBig = kBig.size();
constexpr uint32_t kNoReplace = GLOBEWARP_WRITE_NO_REPLACE;
#if defined(_WIN32)
// Makes the rows that expect a mapping on Linux expect none here.
constexpr bool kMaps = false;
#else
constexpr bool kMaps = true;
#endif

INSTANTIATE_TEST_SUITE_P(
    WriteFile, WriteFileWithTest,
    testing::Combine(testing::Values(
        //       name                                     before              size      flags  fill returns  err  thr  appears  noFalloc  status                      errno       calls  mapped
        WithCase{"new_file_through_its_mapping",           At::kNothing,       kPage + 5, 0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     kMaps},
        WithCase{"replace_through_its_mapping_keeps_mode", At::kFile,          kPage,     0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     kMaps},
        WithCase{"in_place_through_a_hard_link",           At::kHardLinkedFile, 1000,     0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     false},
        WithCase{"fifo_output",                            At::kFifo,          kAllBig,   0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     false},
        WithCase{"eight_threads_fill_disjoint_parts",      At::kNothing,       kAllBig,   0,     GLOBEWARP_OK,    0,   8,   false,   false,    GLOBEWARP_OK,               0,          1,     kMaps},
        WithCase{"eight_threads_in_place",                 At::kHardLinkedFile, kAllBig,  0,     GLOBEWARP_OK,    0,   8,   false,   false,    GLOBEWARP_OK,               0,          1,     false},
        WithCase{"size_zero_makes_an_empty_file",          At::kNothing,       0,         0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     false},
        WithCase{"size_zero_over_a_file",                  At::kFile,          0,         0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OK,               0,          1,     false},
        WithCase{"no_fallocate_new_file_through_memory",   At::kNothing,       kPage,     0,     GLOBEWARP_OK,    0,   1,   false,   true,     GLOBEWARP_OK,               0,          1,     false},
        WithCase{"no_replace_new_file",                    At::kNothing,       kPage,     kNoReplace, GLOBEWARP_OK, 0, 1,   false,   false,    GLOBEWARP_OK,               0,          1,     kMaps},
        WithCase{"no_replace_refuses_an_existing_file",    At::kFile,          kPage,     kNoReplace, GLOBEWARP_OK, 0, 1,   false,   false,    GLOBEWARP_OUTPUT_OPEN,      EEXIST,     0,     false},
        WithCase{"no_replace_refuses_a_fifo",              At::kFifo,          kPage,     kNoReplace, GLOBEWARP_OK, 0, 1,   false,   false,    GLOBEWARP_OUTPUT_OPEN,      EEXIST,     0,     false},
        WithCase{"no_replace_keeps_a_file_that_appeared",  At::kNothing,       kPage,     kNoReplace, GLOBEWARP_OK, 0, 1,   true,    false,    GLOBEWARP_OUTPUT_OPEN,      EEXIST,     1,     kMaps},
        WithCase{"fill_gives_up_over_a_file",              At::kFile,          kPage,     0,     GLOBEWARP_FAILURE,    0,   1,   false,   false,    GLOBEWARP_OUTPUT_WRITE,     ECANCELED,  1,     kMaps},
        WithCase{"fill_gives_up_on_a_new_file_with_errno", At::kNothing,       kPage,     0,     -7,    EIO, 1,   false,   false,    GLOBEWARP_OUTPUT_WRITE,     EIO,        1,     kMaps},
        WithCase{"fill_gives_up_in_place",                 At::kHardLinkedFile, kPage,    0,     GLOBEWARP_NO_MEMORY,    0,   1,   false,   false,    GLOBEWARP_NO_MEMORY,        ECANCELED,  1,     false},
        WithCase{"directory_is_refused",                   At::kDirectory,     kPage,     0,     GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_OUTPUT_OPEN,      EISDIR,     0,     false},
        WithCase{"other_flags_are_invalid",                At::kFile,          kPage,     0x4,   GLOBEWARP_OK,    0,   1,   false,   false,    GLOBEWARP_INVALID_ARGUMENT, EINVAL,     0,     false}),
        testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_in_parts" : "");
    });

TEST(WriteFile, NullArgumentsOfTheFillingCallAreInvalid) {
    Filling filling;
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileWith(nullptr, 1, 0, Fill, &filling), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GlobeWarpWriteFileWith("out.bmp", 1, 0, nullptr, &filling), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(filling.calls, 0);
}

} // namespace with
} // namespace

// errno names why the system refused, for each way an output is refused or
// lost to another writer; what is at the name then is left as it is.
namespace {
namespace refusals {

enum class Meanwhile { kNothing, kReplaced, kRemoved, kAppeared }; // once the route is decided
enum class Left { kOld, kNothing, kOther, kUnlooked };             // at out.bmp afterwards

struct RefusalCase {
    const char* name;
    bool fileBefore;  // out.bmp holds kOldBytes
    const char* path; // in the scratch directory; "" alone: the empty path
    Meanwhile meanwhile;
    GlobeWarpStatus status;
    int error;
    Left left;
    // Must be true for every row whose meanwhile is not kNothing, and for the loop of links,
    // because their setup is built only off Windows.
    bool linuxOnly;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<uint8_t> kOther(33, 0x44);
// Read by the hooks, which capture nothing, so they are set before each call.
fs::path gOut, gOther;

class WriteFileRefusalTest : public testing::TestWithParam<RefusalCase> {
protected:
    void TearDown() override {
#if !defined(_WIN32)
        globewarp::gRouteDecidedHook = nullptr;
#endif
    }
    fixture::ScratchDir dir_;
};

TEST_P(WriteFileRefusalTest, ErrnoSaysWhy) {
    const RefusalCase& c = GetParam();
#if defined(_WIN32)
    if (c.linuxOnly) GTEST_SKIP() << "a Linux case";
#endif
    gOut = dir_ / "out.bmp";
    gOther = dir_ / "other.bmp";
    if (c.fileBefore) fixture::WriteBytes(gOut, kOldBytes);
#if !defined(_WIN32)
    if (std::string(c.path) == "loop") {
        // The link names itself, so resolving it never reaches a file and the system answers
        // ELOOP.
        fs::create_symlink("loop", dir_ / "loop");
    }
    switch (c.meanwhile) {
    case Meanwhile::kNothing: break;
    case Meanwhile::kReplaced:
        // Writing over gOut directly would keep the same file at the name. Renaming a second file
        // onto it gives the name another identity, as a writer that replaces its output would.
        globewarp::gRouteDecidedHook = [] {
            fixture::WriteBytes(gOther, kOther);
            fs::rename(gOther, gOut);
        };
        break;
    case Meanwhile::kRemoved: globewarp::gRouteDecidedHook = [] { fs::remove(gOut); }; break;
    case Meanwhile::kAppeared: globewarp::gRouteDecidedHook = [] { fixture::WriteBytes(gOut, kOther); }; break;
    }
#endif
    // The empty path is passed on as it is, because joining "" to the directory would name the
    // directory itself.
    const std::string path = *c.path == 0 ? std::string() : fixture::FileCallPath(dir_ / c.path);
    errno = 12345;
    const GlobeWarpStatus status = GlobeWarpWriteFile(path.c_str(), kNewBytes.data(), kNewBytes.size());
    const int error = errno;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    switch (c.left) {
    // In missing_directory the path given is no/out.bmp, so this shows that the out.bmp one level
    // up was not touched.
    case Left::kOld: EXPECT_EQ(fixture::ReadBytes(gOut), kOldBytes); break;
    case Left::kNothing: EXPECT_FALSE(fs::exists(gOut)); break;
    case Left::kOther: EXPECT_EQ(fixture::ReadBytes(gOut), kOther) << "the other writer's file is kept"; break;
    case Left::kUnlooked: break;
    }
    // The other entries differ from case to case, so only names that start with .gw are looked
    // for. rfind with position 0 gives 0 for such a name and npos for the others.
    for (const std::string& entry : fixture::Entries(dir_.path()))
        EXPECT_EQ(entry.rfind(".gw", 0), std::string::npos) << "a new file left beside the output: " << entry;
}

// The error depends on what the route was decided for: a file that was to be replaced and has
// since changed or gone gives EBUSY, while a free name that has since been taken gives EEXIST.
INSTANTIATE_TEST_SUITE_P(
    WriteFile, WriteFileRefusalTest,
    testing::Values(
        RefusalCase{"empty_path", false, "", Meanwhile::kNothing, GLOBEWARP_OUTPUT_OPEN, ENOENT, Left::kNothing, false},
        RefusalCase{"missing_directory", true, "no/out.bmp", Meanwhile::kNothing, GLOBEWARP_OUTPUT_OPEN, ENOENT,
                    Left::kOld, false},
        RefusalCase{"name_ending_in_a_slash", false, "out.bmp/", Meanwhile::kNothing, GLOBEWARP_OUTPUT_OPEN, EISDIR,
                    Left::kUnlooked, true},
        RefusalCase{"loop_of_links", false, "loop", Meanwhile::kNothing, GLOBEWARP_OUTPUT_OPEN, ELOOP,
                    Left::kUnlooked, true},
        RefusalCase{"replaced_by_another_writer", true, "out.bmp", Meanwhile::kReplaced, GLOBEWARP_OUTPUT_OPEN, EBUSY,
                    Left::kOther, true},
        RefusalCase{"removed_by_another_writer", true, "out.bmp", Meanwhile::kRemoved, GLOBEWARP_OUTPUT_OPEN, EBUSY,
                    Left::kNothing, true},
        RefusalCase{"appeared_at_a_free_name", false, "out.bmp", Meanwhile::kAppeared, GLOBEWARP_OUTPUT_OPEN, EEXIST,
                    Left::kOther, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace refusals
} // namespace
