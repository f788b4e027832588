// globewarp.dll as a Windows host sees it: loaded by name with the system's
// loader, or by its full path as a plug-in of another program, its export
// called, its resources read back with the system's calls.

#include <windows.h>

#include <oleauto.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "reference_pictures.h"
#include "run_program.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using GlobeWarpFunction = int32_t (*)(const GlobeWarpChar*, const GlobeWarpChar*);


// Fixture for tests that call the DLL in this process. The library is loaded and its export looked
// up at run time for each test, so a failure to load shows up as a failed assertion with the
// system's error code. SetUp also leaves a small in.bmp in the scratch directory for the tests to
// warp.
class WindowsHostTest : public testing::Test {
protected:
    void SetUp() override {
        library_ = LoadLibraryW(fs::path(GLOBEWARP_LIBRARY_PATH).wstring().c_str());
        ASSERT_NE(library_, nullptr) << "LoadLibraryW: " << GetLastError();
        // GetProcAddress returns a generic function pointer; the step through void* avoids a
        // direct cast between unrelated function types, which compilers warn about.
        warp_ = reinterpret_cast<GlobeWarpFunction>(reinterpret_cast<void*>(GetProcAddress(library_, "GlobeWarp")));
        ASSERT_NE(warp_, nullptr);
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({16, 12}));
    }
    // Runs even when an assertion in SetUp failed, so library_ may still be null here. Freeing
    // gives back the one reference SetUp took, and a refused release counts as a failure of the
    // test.
    void TearDown() override {
        if (library_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(library_));
        }
    }

    // Runs the export and returns its status with what it printed. The wide strings are named
    // locals because warp_ gets bare pointers into them. The status is taken before the capture is
    // ended, and the capture must be ended here, as GoogleTest allows only one capture of standard
    // output at a time.
    fixture::CallResult Call(const fs::path& input, const fs::path& output) {
        const fixture::WideString in = fixture::Wide(input), out = fixture::Wide(output);
        testing::internal::CaptureStdout();
        const int32_t status = warp_(in.c_str(), out.c_str());
        return {status, testing::internal::GetCapturedStdout()};
    }

    HMODULE library_ = nullptr;
    GlobeWarpFunction warp_ = nullptr;
    fixture::ScratchDir dir_;
};

// GetProcAddress finds exported names only, so null shows that a name stays inside the DLL. The
// fixture has already proved that the lookup works, by finding GlobeWarp.
TEST_F(WindowsHostTest, ExportsNothingButGlobeWarp) {
    EXPECT_EQ(GetProcAddress(library_, "ApplySphereEffect"), nullptr);
    EXPECT_EQ(GetProcAddress(library_, "DllMain"), nullptr);
}

// One call through the export: input and output are relative to the scratch directory, printed is
// the whole expected output with its line feed, and status is the raw number a host gets, 999 for
// success and 1 for the failures listed below.
struct HostCallCase {
    const char* name;
    const char* input;
    const char* output;
    const char* printed;
    int32_t status;
    // GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown
    // as the raw bytes of the struct.
    friend void PrintTo(const HostCallCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds GetParam without a second testing::Test base, which WindowsHostTest
// already brings.
class WindowsHostCallTest : public WindowsHostTest, public testing::WithParamInterface<HostCallCase> {};

TEST_P(WindowsHostCallTest, PrintsTheLineAndReturnsTheStatus) {
    const HostCallCase& c = GetParam();
    const fixture::CallResult r = Call(dir_ / c.input, dir_ / c.output);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.status, c.status);
}

// SetUp writes in.bmp anew for each case, so the case that overwrites it cannot disturb the
// others. The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    WindowsHost, WindowsHostCallTest,
    testing::Values(HostCallCase{"success", "in.bmp", "out.bmp", kSaved, 999},
                    HostCallCase{"missing_input", "absent.bmp", "out.bmp", "Failed to open input file.\n", 1},
                    HostCallCase{"missing_output_directory", "in.bmp", "no\\such\\out.bmp",
                                 "Failed to open output file.\n", 1},
                    HostCallCase{"same_path_twice", "in.bmp", "in.bmp", kSaved, 999}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsHostTest, SamePathTwiceReplacesTheFileAndLeavesNothingElse) {
    const std::vector<uint8_t> before = fixture::ReadBytes(dir_ / "in.bmp");
    ASSERT_EQ(Call(dir_ / "in.bmp", dir_ / "in.bmp").status, GLOBEWARP_SUCCESS);
    const std::vector<uint8_t> after = fixture::ReadBytes(dir_ / "in.bmp");
    // The size must stay while the bytes change: a call that reported success without writing
    // would pass the first check and fail the second.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    // The one entry is in.bmp itself, so a temporary file left by the replacement would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// Names are opened as given, whatever the code page holds.
TEST_F(WindowsHostTest, NonAsciiPathsAreOpenedByTheirUtf16Names) {
    const fs::path input = dir_.path() / L"gl\u00f6\u00df \u65e5\u672c.bmp";
    // The last character lies beyond U+FFFF and takes two UTF-16 units, so the path also covers
    // surrogate pairs.
    const fs::path output = dir_.path() / L"\u0424\u043e\u0442\u043e \U0001F30D.bmp";
    fs::copy_file(dir_ / "in.bmp", input);
    const fixture::CallResult r = Call(input, output);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(output), fixture::LiterallyWarpedFile({16, 12}, fixture::ReadBytes(input)));
    // Three entries: in.bmp from SetUp, its copy under the input name, and the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

// The DLL's output for pictures made here equals the stored reference, which
// the Linux build gives too.
TEST_F(WindowsHostTest, WarpedPicturesEqualTheReferenceBytes) {
    const std::map<std::string, std::string> stored = fixture::ReadReferenceChecksums(GLOBEWARP_REFERENCE_PATH);
    for (const char* name : {"40x40x24", "37x23x24", "640x479x24", "-63x-47x24", "50x40x32", "2000x1500x24"}) {
        // Starts empty so that a name absent from the list fails the comparison below, instead of
        // an empty picture being warped.
        fixture::ReferencePicture picture{};
        for (const fixture::ReferencePicture& p : fixture::ReferencePictures())
            if (p.name == name) picture = p;
        ASSERT_EQ(picture.name, name);
        const fixture::BmpShape shape{picture.biWidth, picture.biHeight, picture.biBitCount};
        std::vector<uint8_t> file = fixture::MakeHeaders(shape);
        const std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);
        file.insert(file.end(), pixels.begin(), pixels.end());
        fixture::WriteBytes(dir_ / "ref.bmp", file);
        ASSERT_EQ(Call(dir_ / "ref.bmp", dir_ / "ref-out.bmp").status, GLOBEWARP_SUCCESS) << name;
        const std::vector<uint8_t> out = fixture::ReadBytes(dir_ / "ref-out.bmp");
        // Must hold before the checksum: it keeps out.size() - 54 from wrapping round when the
        // output is short.
        ASSERT_EQ(out.size(), file.size()) << name;
        // 54 is the 14-byte BMP file header plus the 40-byte info header, so the checksum covers
        // only what follows them. A name without a stored checksum makes at() throw, which fails
        // the test.
        EXPECT_EQ(fixture::Checksum(out.data() + 54, out.size() - 54), stored.at(name)) << name;
    }
}

// The version block of the DLL and of the tool, read back as a host's
// installer or property page would.
struct VersionBlockCase {
    const char* name;
    const char* path;
    DWORD fileType;
    const wchar_t* originalFilename;
    // Whether the OLESelfRegister string must be there; when false, the test requires that it is
    // absent.
    bool selfRegister;
};

void PrintTo(const VersionBlockCase& file, std::ostream* out) { *out << file.name; }

class WindowsVersionBlockTest : public testing::TestWithParam<VersionBlockCase> {};

TEST_P(WindowsVersionBlockTest, NamesVersion1001AndTheUsualStrings) {
    const VersionBlockCase& file = GetParam();
    const std::wstring path = fs::path(file.path).wstring();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    // The size call reports failure as 0, which covers both an unreadable file and one without
    // version data.
    ASSERT_GT(size, 0u) << "no version block";
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    // VerQueryValueW hands out pointers into block and copies nothing, so block must outlive
    // fixed, translation and the string values below.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
    // 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, file.fileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // For this query the length is in bytes: 4 make one pair of language and code page, the two
    // WORDs read next.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409); // U.S. English
    EXPECT_EQ(translation[1], 1200);   // Unicode

    std::map<std::wstring, std::wstring> strings = {
        {L"FileVersion", L"1.0.0.1"}, {L"ProductVersion", L"1.0.0.1"}, {L"OriginalFilename", file.originalFilename},
        {L"ProductName", L"globewarp"}};
    if (file.selfRegister) {
        strings[L"OLESelfRegister"] = L"";
    } else {
        // The path's 040904B0 is the translation pair in hexadecimal: language 0x0409, then code
        // page 1200, which is 0x04B0.
        wchar_t* value = nullptr;
        EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister",
                                    reinterpret_cast<void**>(&value), &length));
    }
    for (const auto& [key, expected] : strings) {
        wchar_t* value = nullptr;
        const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << fs::path(key).string();
        EXPECT_EQ(std::wstring(value, length > 0 ? length - 1 : 0), expected) << fs::path(key).string();
    }
}

INSTANTIATE_TEST_SUITE_P(
    WindowsResources, WindowsVersionBlockTest,
    testing::Values(VersionBlockCase{"library", GLOBEWARP_LIBRARY_PATH, VFT_DLL, L"globewarp.dll", true},
                    VersionBlockCase{"tool", GLOBEWARP_CLI_PATH, VFT_APP, L"globewarp.exe", false}),
    [](const testing::TestParamInfo<VersionBlockCase>& info) { return std::string(info.param.name); });

// The tool's manifest: the one Windows reads when it starts the program.
TEST(WindowsResources, ToolManifestIsLongPathAwareAndRunsAsInvoker) {
    // Loaded as a data file, the program is mapped for its resources only and none of its code
    // runs.
    const HMODULE module =
        LoadLibraryExW(fs::path(GLOBEWARP_CLI_PATH).wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(resource, nullptr) << "no manifest";
    const HGLOBAL loaded = LoadResource(module, resource);
    ASSERT_NE(loaded, nullptr);
    // The resource is raw bytes with no closing null, so its size is passed along. The copy must
    // be made before FreeLibrary, since LockResource points into the mapped module.
    const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "true</longPathAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("version=\"1.0.0.1\""), std::string::npos) << manifest;
}

TEST(WindowsResources, StringTableHoldsString101) {
    const HMODULE module = LoadLibraryExW(fs::path(GLOBEWARP_LIBRARY_PATH).wstring().c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    wchar_t text[128] = {};
    // LoadStringW returns the number of characters copied, without the null, and 0 when there is
    // no such string. A missing string 101 therefore compares as empty and fails, and 0 for 102
    // shows that it is not in the table.
    const int length = LoadStringW(module, 101, text, 128);
    EXPECT_EQ(std::wstring(text, std::size_t(length)), L"Windows sockets initialization failed.");
    EXPECT_EQ(LoadStringW(module, 102, text, 128), 0);
    FreeLibrary(module);
}

TEST(WindowsResources, TypeLibraryDeclaresNoTypes) {
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the type library without registering it, so the test leaves the registry
    // alone.
    const HRESULT result =
        LoadTypeLibEx(fs::path(GLOBEWARP_LIBRARY_PATH).wstring().c_str(), REGKIND_NONE, &library);
    // Fatal, because library is still null after a failed load and is dereferenced next.
    ASSERT_TRUE(SUCCEEDED(result)) << "LoadTypeLibEx: " << std::hex << result;
    EXPECT_EQ(library->GetTypeInfoCount(), 0u);
    library->Release();
}

// A host program in app\ that loads the DLL by its full path from plugins\,
// where it lies alone: the DLL needs nothing beside it, not even a runtime DLL
// of the compiler, nor anything beside the program.
class WindowsPluginTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "app");
        fs::copy_file(GLOBEWARP_PLUGIN_HOST_PATH, dir_ / "app" / "plugin-host.exe");
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({16, 12}));
    }

    // Copies the given globewarp.dll, alone, into folder.
    fs::path Install(const char* library, const char* folder) {
        // Whichever build is passed in, the copy is named globewarp.dll, so the ordinary and the
        // refusing library look the same to the host. The returned path is the one to hand to
        // Host.
        fs::create_directory(dir_ / folder);
        fs::copy_file(library, dir_ / folder / "globewarp.dll");
        return dir_ / folder / "globewarp.dll";
    }

    // Runs the copied host with the given arguments and returns its output and exit code. The
    // arguments go as UTF-8 by way of u8string, since path::string would convert them to the code
    // page; the copy is needed because u8string holds char8_t. Creating a run folder that already
    // exists is no error.
    fixture::ProgramRun Host(const std::vector<fs::path>& args) {
        std::vector<std::string> utf8;
        for (const fs::path& arg : args) {
            const std::u8string text = arg.u8string();
            utf8.emplace_back(text.begin(), text.end());
        }
        fs::create_directory(dir_ / "run");
        return fixture::RunProgram((dir_ / "app" / "plugin-host.exe").string(), utf8, dir_ / "run");
    }

    fixture::ScratchDir dir_;
};

TEST_F(WindowsPluginTest, LoadsByItsFullPathFromAFolderOfItsOwnAndWarps) {
    const fs::path library = Install(GLOBEWARP_LIBRARY_PATH, "plugins");
    const fixture::ProgramRun run = Host({library, dir_ / "in.bmp", dir_ / "out.bmp"});
    // The host's own lines surround the library's, so this also checks their order in the shared
    // output. The 999 is the export's status; the host's exit code is a separate value, 0 here.
    EXPECT_EQ(run.out, std::string("loaded\n") + kSaved + "status 999\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"),
              fixture::LiterallyWarpedFile({16, 12}, fixture::ReadBytes(dir_ / "in.bmp")));
    // The folder still holds the DLL alone, so the load and the call left nothing beside it.
    EXPECT_EQ(fixture::Entries(dir_ / "plugins"), std::vector<std::string>{"globewarp.dll"});
}

// A host whose standard output is in a UTF-16 text mode takes wide text
// only; the library's line comes in that mode too, as text of the host's own
// (line feeds as the mode writes them), and the stream stays whole: a host
// on the DLL's C runtime, and one on the universal C runtime, whose modes
// the DLL's runtime does not see.
struct WideModeCase {
    const char* name;
    // Passed to the host ahead of the library's path, to choose the mode of its standard output.
    const char* flag;
    friend void PrintTo(const WideModeCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsWideHostTest : public WindowsPluginTest, public testing::WithParamInterface<WideModeCase> {};

TEST_P(WindowsWideHostTest, TheLineComesInTheHostsMode) {
    const WideModeCase& c = GetParam();
    const fs::path library = Install(GLOBEWARP_LIBRARY_PATH, "plugins");
    const fixture::ProgramRun run = Host({c.flag, library, dir_ / "in.bmp", dir_ / "out.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // An odd count would mean that single-byte text got into the UTF-16 stream; it would also make
    // the loop below read past the end.
    ASSERT_EQ(run.out.size() % 2, 0u);
    std::wstring text; // UTF-16LE
    // Joins the bytes low first: 0x6C 0x00 gives 0x006C, the letter l. The casts to uint8_t matter
    // where char is signed, as a byte from 0x80 up would otherwise be negative and set the upper
    // bits.
    for (std::size_t i = 0; i < run.out.size(); i += 2)
        text.push_back(wchar_t(uint8_t(run.out[i]) | uint8_t(run.out[i + 1]) << 8));
    // The comparison starts at the first unit, so a byte order mark ahead of the text would fail
    // it, as would a line feed without its carriage return.
    EXPECT_EQ(text, L"loaded\r\nSphere effect applied and saved to output.bmp\r\nstatus 999\r\n");
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"),
              fixture::LiterallyWarpedFile({16, 12}, fixture::ReadBytes(dir_ / "in.bmp")));
}

INSTANTIATE_TEST_SUITE_P(WindowsPlugin, WindowsWideHostTest,
                         testing::Values(WideModeCase{"u16_text", "-u16"}, WideModeCase{"wide_text", "-wtext"},
                                         WideModeCase{"universal_runtime_u16_text", "-ucrt-u16"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A framework that refuses the registration makes the load fail, as the
// loader reports a refusing entry; the detach that follows withdraws nothing
// (the refusing framework ends the process if it is asked to withdraw).
TEST_F(WindowsPluginTest, RefusedRegistrationFailsTheLoad) {
    const fs::path library = Install(GLOBEWARP_REFUSING_LIBRARY_PATH, "refusing");
    const fixture::ProgramRun run = Host({library});
    // ERROR_DLL_INIT_FAILED is 1114, so the host must print "load failed: 1114" and nothing more.
    EXPECT_EQ(run.out, "load failed: " + std::to_string(ERROR_DLL_INIT_FAILED) + "\n");
    EXPECT_EQ(run.exitCode, 1) << run.err;
}

// The same refusal in the test's own process, where the other globewarp.dll
// may already be loaded.
TEST(WindowsLoader, RefusedRegistrationFailsTheLoadInThisProcessToo) {
    const HMODULE module = LoadLibraryW(fs::path(GLOBEWARP_REFUSING_LIBRARY_PATH).wstring().c_str());
    // Read straight after the load, before the assertions, whose own system calls could overwrite
    // the thread's last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, DWORD(ERROR_DLL_INIT_FAILED));
    // Reached with a module only when the test has already failed; freeing it keeps the library
    // from staying loaded for later tests in this process.
    if (module != nullptr) FreeLibrary(module);
}

} // namespace
