// The output file on Windows: the route of the header, by the system's wide
// calls, so that the file opened is the one the UTF-16 name gives, with no
// code page in between.
#define _CRT_RAND_S // declares rand_s, the system's random numbers

#include "files/output_file.h"
#include "support/windows_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <optional>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

namespace globewarp {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a plain open for writing (_wfopen) shares with other handles.
constexpr DWORD kPlainOpenShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The attributes a new file can be given and a replace keeps. Read-only is
// refused before it comes to that.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE HandleOrNull(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

// The name itself, not what a reparse point there leads to; a directory too.
HANDLE OpenToLookAt(const std::wstring& path, DWORD access) {
    return HandleOrNull(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The directory a name lies in ("" for the current one), links followed as
// an open of the name would follow them.
HANDLE OpenToLookAtDirectory(const std::wstring& directory) {
    return HandleOrNull(CreateFileW(directory.empty() ? L"." : directory.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// As a plain open for writing reaches the file (through reparse points), but
// neither creating nor truncating it.
HANDLE OpenToWrite(const std::wstring& path) {
    return HandleOrNull(
        CreateFileW(path.c_str(), GENERIC_WRITE, kPlainOpenShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Identity {
    uint32_t volumeSerial;
    uint64_t fileIndex;
};

bool IdentityOf(HANDLE handle, Identity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) return false;
    *identity = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

bool SameIdentity(const Identity& a, uint32_t volumeSerial, uint64_t fileIndex) {
    return a.volumeSerial == volumeSerial && a.fileIndex == fileIndex;
}

void Identify(OutputFile* output) {
    Identity identity{};
    output->identified = IdentityOf(output->held, &identity);
    output->volumeSerial = identity.volumeSerial;
    output->fileIndex = identity.fileIndex;
}

// Whether the output's name still leads to the held file.
bool StillNamesTheHeldFile(const OutputFile& output, bool followReparsePoints) {
    if (!output.identified) return true; // a device: nothing to compare
    const HANDLE handle = HandleOrNull(CreateFileW(
        output.name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followReparsePoints ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (handle == nullptr) return false;
    Identity identity{};
    const bool same = IdentityOf(handle, &identity) && identity.volumeSerial == output.volumeSerial &&
                      identity.fileIndex == output.fileIndex;
    CloseHandle(handle);
    return same;
}

void ReleaseHeld(OutputFile* output) {
    if (output->held != nullptr) CloseHandle(output->held);
    output->held = nullptr;
}

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2); // "C:name"
    return L"";
}

// The path whole, as the system resolves it: some systems (Wine) take the
// directory of a bare name, or of one with '/', wrongly in ReplaceFileW, so
// every call is given the full path. A \\?\ or \\.\ path is taken as
// given, and so is a device's name ("NUL"), which resolves to one.
std::wstring FullPathOf(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full.rfind(L"\\\\.\\", 0) == 0 ? path : full;
}

// The normalized path of an open file or directory, without a trailing
// separator.
std::optional<std::wstring> FinalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), 0);
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            if (!path.empty() && path.back() == L'\\') path.pop_back();
            return path;
        }
        path.assign(length, L'\0');
    }
    return std::nullopt;
}

bool SameNames(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the directory of path lists another entry of its name in another
// case: case twins (a.bmp and A.bmp) in a case-sensitive directory, as
// Wine's are. A search for the name itself finds one entry at most (Wine
// looks the name up alone), so the directory is searched with the name's
// last character left open, and what it lists compared.
bool HasCaseTwin(const std::wstring& path) {
    const std::wstring name = path.substr(DirectoryOf(path).size());
    if (name.empty()) return false;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = path.substr(0, path.size() - 1) + L"?";
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    int entries = 0;
    do {
        if (SameNames(found.cFileName, name)) ++entries;
    } while (entries < 2 && FindNextFileW(search, &found));
    FindClose(search);
    return entries > 1;
}

// The held file's own name in its directory, as the directory lists it (its
// long name in its own case, however the output named it), so that a replace
// keeps that name. None where the output's name is not that file's own entry:
// a Unix symbolic link under Wine is no reparse point, yet leads to a file of
// another name, which a replace would remove. None too where the name has a
// case twin: once the replace had moved the old file away, the name would
// lead to the twin, and neither the new file nor the old one could be put
// back at it.
// Whether the held file is another than the one listed as `listed` in
// directory: the name is a Unix symbolic link under Wine, which is no
// reparse point. None where the directory cannot be opened.
std::optional<bool> LeadsToAnotherName(const OutputFile& output, const std::wstring& directory,
                                       const std::wstring& listed) {
    const HANDLE directoryHandle = OpenToLookAtDirectory(directory);
    if (directoryHandle == nullptr) return std::nullopt;
    const std::optional<std::wstring> finalDirectory = FinalPathOf(directoryHandle), finalFile = FinalPathOf(output.held);
    CloseHandle(directoryHandle);
    // A system that cannot tell an open file's path has no links but reparse
    // points, which are written in place before it comes to this.
    if (!finalDirectory || !finalFile) return false;
    return !SameNames(*finalFile, *finalDirectory + L"\\" + listed);
}

// With noFollow, whether the output's name is a link: a reparse point, or a
// name that leads to a file of another name.
bool IsLinkNotToFollow(const OutputFile& output, DWORD attributes) {
    if (!output.noFollow) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(output.name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return LeadsToAnotherName(output, DirectoryOf(output.name), found.cFileName).value_or(false);
}

std::optional<std::wstring> OwnNameOfHeldFile(const OutputFile& output) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(output.name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    const std::wstring directory = DirectoryOf(output.name), listed = found.cFileName;
    if (HasCaseTwin(directory + listed)) return std::nullopt;
    if (LeadsToAnotherName(output, directory, listed).value_or(true)) return std::nullopt;
    return directory + listed;
}

enum class Existing { kNone, kReplaceable, kInPlace, kRefused };

// What is at the output's name now. A device, a pipe, a reparse point, a file
// with other hard links, or a file that another program holds open without
// letting it be deleted (so that it could not be replaced) is written in
// place, as a plain open would write it. For an existing file, the file
// looked at stays held in output.
Existing LookAtOutput(OutputFile* output) {
    output->held = OpenToLookAt(output->name, FILE_READ_ATTRIBUTES);
    if (output->held == nullptr)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Existing::kNone : Existing::kInPlace;
    Identify(output);
    BY_HANDLE_FILE_INFORMATION info;
    if (!output->identified || !GetFileInformationByHandle(output->held, &info)) return Existing::kInPlace;
    const DWORD attributes = info.dwFileAttributes;
    if (IsLinkNotToFollow(*output, attributes)) {
        errno = ELOOP;
        return Existing::kRefused;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return Existing::kRefused;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) { // as a plain open for writing is
        errno = EACCES;
        return Existing::kRefused;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        output->identified = false; // the file written is the one it leads to, found when opened for writing
        return Existing::kInPlace;
    }
    if (info.nNumberOfLinks != 1) return Existing::kInPlace;
    const std::optional<std::wstring> own = OwnNameOfHeldFile(*output);
    if (!own) return Existing::kInPlace;
    output->replacedName = *own;
    // The replace needs to delete the old file: another handle that does not
    // share that would make it fail after the whole warp.
    const HANDLE probe = OpenToLookAt(output->name, DELETE);
    if (probe == nullptr) return Existing::kInPlace;
    CloseHandle(probe);
    return Existing::kReplaceable;
}

// The decided file, open for writing in place and held until the write.
OutputRoute OpenInPlace(OutputFile* output) {
    const bool decided = output->identified;
    const Identity looked{output->volumeSerial, output->fileIndex};
    ReleaseHeld(output);
    output->held = OpenToWrite(output->name);
    if (output->held == nullptr) return OutputRoute::kRefused;
    Identify(output);
    // The file opened must be the one looked at.
    if (decided &&
        (!output->identified || output->volumeSerial != looked.volumeSerial || output->fileIndex != looked.fileIndex)) {
        errno = EBUSY; // another file took the name between the look and the open
        return OutputRoute::kRefused;
    }
    return OutputRoute::kInPlace;
}

enum class Created { kYes, kInPlaceInstead, kFailed };

// Gives the new file the attributes of the file it replaces, on its handle
// and before any byte goes in, whatever the replace itself would keep.
bool GiveAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic{}; // zero times: left as they are
    basic.FileAttributes = attributes & kKeptAttributes;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A name beside the output that nothing has: ".gw", sixteen random hex
// digits and suffix. False where the system gives no random number.
bool RandomNameBeside(const std::wstring& directory, const wchar_t* suffix, std::wstring* path) {
    unsigned int random[2];
    if (rand_s(&random[0]) != 0 || rand_s(&random[1]) != 0) return false;
    wchar_t name[32];
    std::swprintf(name, sizeof name / sizeof name[0], L".gw%08x%08x%ls", random[0], random[1], suffix);
    *path = directory + name;
    return true;
}

// A new file beside the output under a short unguessable name, open for
// writing as output->descriptor and not inherited by child processes.
Created CreateBeside(OutputFile* output) {
    BY_HANDLE_FILE_INFORMATION old{};
    if (output->replacing && !GetFileInformationByHandle(output->held, &old)) return Created::kFailed;
    const std::wstring directory = DirectoryOf(output->name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring candidate;
        if (!RandomNameBeside(directory, L".tmp", &candidate)) return Created::kFailed;
        const HANDLE file = HandleOrNull(CreateFileW(candidate.c_str(), GENERIC_WRITE, kPlainOpenShare, nullptr,
                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file == nullptr) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            // No new file may be made in the directory: the file itself is
            // written. Any other reason (a full disk) is a failure.
            return error == ERROR_ACCESS_DENIED ? Created::kInPlaceInstead : Created::kFailed;
        }
        output->temporaryName = candidate;
        Identity made{};
        output->newIdentified = IdentityOf(file, &made);
        output->newVolumeSerial = made.volumeSerial;
        output->newFileIndex = made.fileIndex;
        output->descriptor = _open_osfhandle(intptr_t(file), _O_WRONLY | _O_BINARY);
        if (output->descriptor < 0) {
            CloseHandle(file);
            return Created::kFailed;
        }
        if (!output->replacing || GiveAttributes(file, old.dwFileAttributes)) return Created::kYes;
        // The new file cannot be what the old one was.
        _close(output->descriptor);
        output->descriptor = -1;
        DeleteFileW(output->temporaryName.c_str());
        output->temporaryName.clear();
        return Created::kInPlaceInstead;
    }
    return Created::kFailed;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A name beside the output for the old file while the replace runs, which
// nothing has.
bool BackupName(const OutputFile& output, std::wstring* backup) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!RandomNameBeside(DirectoryOf(output.name), L".old", backup)) return false;
        if (!Exists(*backup) && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    }
    return false;
}

BOOL Replace(const std::wstring& replaced, const std::wstring& replacement, const std::wstring& backup) {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gReplaceFileHook != nullptr) return gReplaceFileHook(replaced.c_str(), replacement.c_str(), backup.c_str());
#endif
    // ReplaceFileW keeps what the old file had (its creation time, security
    // descriptor); a failure to merge those does not lose the picture.
    return ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr);
}

// What a name holds now, told by the identity of the file there (a reparse
// point itself, not what it leads to), never by the name alone: under Wine
// a name whose file has gone may lead to its case twin.
enum class Holds { kNothing, kOldFile, kNewFile, kAnother };

Holds WhatNameHolds(const OutputFile& output, const std::wstring& path) {
    const HANDLE handle = OpenToLookAt(path, FILE_READ_ATTRIBUTES);
    if (handle == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND ? Holds::kNothing : Holds::kAnother;
    Identity identity{};
    const bool known = IdentityOf(handle, &identity);
    CloseHandle(handle);
    if (known && SameIdentity(identity, output.volumeSerial, output.fileIndex)) return Holds::kOldFile;
    if (known && output.newIdentified && SameIdentity(identity, output.newVolumeSerial, output.newFileIndex))
        return Holds::kNewFile;
    return Holds::kAnother;
}

// Moves the file at from to the free name to, where from holds the file
// wanted there.
bool MoveIfItHolds(const OutputFile& output, const std::wstring& from, Holds wanted, const std::wstring& to) {
    return WhatNameHolds(output, from) == wanted && MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

// After a failed ReplaceFileW, which may have moved the old file to the
// backup name or removed it (ERROR_UNABLE_TO_MOVE_REPLACEMENT and _2) with
// the new file still beside: the new file, else the old one, ends at the
// output's name, and the backup name is removed, so that no picture is left
// at a hidden name. kDone where the new file got there. Where another file
// took the name meanwhile (another call's on the same output), it stays, as
// if written after this call: this call's files go, and kOutputChanged.
// Only where the old file could not be put back (neither file moves to a
// name that is free, or a case twin made meanwhile is what the name leads
// to, as under Wine) does it stay at the backup name, rather than be lost.
Committed RecoverFromFailedReplace(OutputFile* output, const std::wstring& backup) {
    const DWORD error = GetLastError();
    Holds at = WhatNameHolds(*output, output->replacedName);
    if (at == Holds::kNothing) {
        if (MoveIfItHolds(*output, output->temporaryName, Holds::kNewFile, output->replacedName)) at = Holds::kNewFile;
        else if (MoveIfItHolds(*output, backup, Holds::kOldFile, output->replacedName)) at = Holds::kOldFile;
        else at = WhatNameHolds(*output, output->replacedName);
    }
    Committed result = Committed::kFailed;
    switch (at) {
    case Holds::kNewFile: result = Committed::kDone; break;
    case Holds::kOldFile: break; // a backup there is a copy
    case Holds::kAnother:
        errno = EBUSY;
        result = Committed::kOutputChanged;
        break;
    case Holds::kNothing: break;
    }
    // The old file is not lost where nothing of this call's is at the name:
    // none is free, or a case twin made meanwhile is what the name leads to.
    const bool oldFileStays = at == Holds::kNothing || (at == Holds::kAnother && HasCaseTwin(output->replacedName));
    if (oldFileStays && WhatNameHolds(*output, backup) == Holds::kOldFile) {
        SetLastError(error);
        return result;
    }
    DeleteFileW(backup.c_str());
    SetLastError(error);
    return result;
}

// Puts the new file at the output's name: over the decided file, if it still
// is the one there (a reparse point put in its place is not followed), or at
// a name that was free and still is.
Committed ReplaceWithNewFile(OutputFile* output) {
    if (!output->replacing) {
        // A name of the new file's own, made as a hard link, which never
        // takes the place of anything at the name: a file that appeared
        // meanwhile is kept, and so is a Unix link that leads nowhere, which
        // Wine shows to no call of Windows' (a move would take its place).
        // Where the file system has no hard links, a move without
        // MOVEFILE_REPLACE_EXISTING.
        if (CreateHardLinkW(output->name.c_str(), output->temporaryName.c_str(), nullptr) != 0) {
            DeleteFileW(output->temporaryName.c_str());
            return Committed::kDone;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            if (MoveFileExW(output->temporaryName.c_str(), output->name.c_str(), 0) != 0) return Committed::kDone;
            error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Committed::kFailed;
        }
        errno = EEXIST;
        return Committed::kOutputChanged;
    }
    const bool same = StillNamesTheHeldFile(*output, false);
    ReleaseHeld(output); // an open handle, even one that shares everything, can stand in a replace's way
    if (!same) {
        errno = EBUSY; // another writer replaced or removed the decided file
        return Committed::kOutputChanged;
    }
    // The old file goes to a backup name of the call's own rather than one
    // the system picks, so that a replace that fails halfway can be undone.
    std::wstring backup;
    if (!BackupName(*output, &backup)) return Committed::kFailed;
    if (Replace(output->replacedName, output->temporaryName, backup) == 0)
        return RecoverFromFailedReplace(output, backup);
    DeleteFileW(backup.c_str());
    return Committed::kDone;
}

// Hands the opened descriptor over to a stream.
bool StreamOverDescriptor(OutputFile* output) {
    output->stream = _fdopen(output->descriptor, "wb");
    if (output->stream == nullptr) return false;
    output->descriptor = -1;
    return true;
}

HANDLE HandleOfStream(std::FILE* stream) { return HANDLE(_get_osfhandle(_fileno(stream))); }

bool SetLength(HANDLE file, int64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = length;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

// The bytes the volume has room for: all, but in the tests' build of the
// route, where a test can make it full.
int64_t RoomLeft() {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gRoomLeftHook != nullptr) return gRoomLeftHook();
#endif
    return INT64_MAX;
}

// Makes the file size bytes long by writing zeros past its end, which takes
// the room on every file system (setting the end alone leaves a sparse
// file on some, Wine's among them, whose room is not taken until written).
// False, with the file cut back to its length, where the volume has no room.
bool GrowWithZeros(HANDLE file, int64_t length, int64_t size) {
    static const char kZeros[64 * 1024] = {};
    LARGE_INTEGER at;
    at.QuadPart = length;
    bool grown = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
    const int64_t room = RoomLeft();
    for (int64_t done = length; grown && done < size;) {
        const DWORD chunk = DWORD(std::min<int64_t>(size - done, sizeof kZeros));
        if (done - length + chunk > room) {
            SetLastError(ERROR_DISK_FULL);
            grown = false;
            break;
        }
        DWORD written = 0;
        grown = WriteFile(file, kZeros, chunk, &written, nullptr) != 0;
        if (grown && written < chunk) { // a short write: the volume is full
            SetLastError(ERROR_DISK_FULL);
            grown = false;
        }
        done += written;
    }
    if (grown) return true;
    const DWORD error = GetLastError();
    SetLength(file, length);
    SetLastError(error);
    return false;
}

// A file written in place ends where the picture does, whatever it held
// before or was made ready for.
bool CutAtWrittenEnd(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    const HANDLE file = HandleOfStream(stream);
    return GetFileType(file) != FILE_TYPE_DISK || SetEndOfFile(file) != 0;
}

} // namespace

#if defined(GLOBEWARP_TEST_HOOKS)
int64_t (*gRoomLeftHook)() = nullptr;
int (*gReplaceFileHook)(const wchar_t*, const wchar_t*, const wchar_t*) = nullptr;
#endif

int LastSystemError() {
    if (errno != 0) return errno;
    switch (GetLastError()) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_DIRECTORY: return ENOTDIR;
    }
    return EIO;
}

void ClearSystemError() {
    errno = 0;
    SetLastError(ERROR_SUCCESS);
}

int KeepAboveStandardStreams(int fd, bool* satLow) {
    if (satLow != nullptr) *satLow = false; // a handle never takes a standard stream's place
    return fd;
}

OutputFile::~OutputFile() {
    if (stream != nullptr) std::fclose(stream);
    if (descriptor >= 0) _close(descriptor);
    ReleaseHeld(this);
    if (!temporaryName.empty()) DeleteFileW(temporaryName.c_str());
}

bool TakenAsWritten(const wchar_t* path) {
    if (globewarp_support::ProblemOfWindowsPath(path) == globewarp_support::WindowsNameProblem::kNone) return true;
    errno = EINVAL;
    return false;
}

OutputRoute PrepareOutput(const SystemChar* outputPath, OutputFile* output) {
    if (outputPath == nullptr) return OutputRoute::kRefused;
    if (*outputPath == 0) {
        errno = ENOENT;
        return OutputRoute::kRefused;
    }
    if (!TakenAsWritten(outputPath)) return OutputRoute::kRefused;
    output->name = FullPathOf(outputPath);
    const Existing existing = LookAtOutput(output);
    if (output->noReplace && existing != Existing::kNone) {
        // Anything at the name is refused; where it could not be looked at,
        // the system's error tells why.
        if (output->held != nullptr) errno = EEXIST;
        return OutputRoute::kRefused;
    }
    switch (existing) {
    case Existing::kRefused: return OutputRoute::kRefused;
    case Existing::kInPlace: return OpenInPlace(output);
    case Existing::kReplaceable: output->replacing = true; break;
    case Existing::kNone: break;
    }
    switch (CreateBeside(output)) {
    case Created::kYes: break;
    // A name that is free where no file can be made cannot be written at all.
    case Created::kInPlaceInstead: return output->replacing ? OpenInPlace(output) : OutputRoute::kRefused;
    case Created::kFailed: return OutputRoute::kRefused;
    }
    return StreamOverDescriptor(output) ? OutputRoute::kNewFile : OutputRoute::kRefused;
}

bool OpenPreparedInPlace(OutputFile* output) {
    if (output->held == nullptr) return false;
    if (!StillNamesTheHeldFile(*output, true)) {
        errno = EBUSY; // the name no longer leads to the decided file
        return false;
    }
    output->descriptor = _open_osfhandle(intptr_t(output->held), _O_WRONLY | _O_BINARY);
    if (output->descriptor < 0) return false;
    output->held = nullptr; // the descriptor owns it now
    return StreamOverDescriptor(output);
}

// A file written in place (another name of it, or another program's open
// handle, sees it) is not emptied first: it is made the picture's length
// before any byte of it is written, so that a full disk, or a file that
// cannot be cut (one mapped into memory), refuses the write with the old
// bytes as they were. A new file needs nothing: a failure leaves the output
// as it was.
bool ReserveRoom(OutputFile* output, int64_t size) {
    if (!output->temporaryName.empty()) return true;
    const HANDLE file = HandleOfStream(output->stream);
    if (GetFileType(file) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER length;
    const bool sized = GetFileSizeEx(file, &length) != 0 &&
                       (size > length.QuadPart ? GrowWithZeros(file, length.QuadPart, size)
                                               : size == length.QuadPart || SetLength(file, size));
    if (!sized) {
        errno = 0;
        errno = LastSystemError(); // ENOSPC for a full disk
        return false;
    }
    return std::fseek(output->stream, 0, SEEK_SET) == 0; // the picture goes in from the start
}

// Here the caller's bytes go through a block of memory and the stream, the
// route every output takes.
Mapped MapNewFile(OutputFile*, std::size_t, uint8_t**) { return Mapped::kNo; }

bool UnmapNewFile(OutputFile*) { return true; }

Committed CommitOutput(OutputFile* output) {
    const bool cut = !output->temporaryName.empty() || CutAtWrittenEnd(output->stream);
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (output->temporaryName.empty()) return closed && cut ? Committed::kDone : Committed::kFailed;
    const Committed replaced = closed ? ReplaceWithNewFile(output) : Committed::kFailed;
    if (replaced == Committed::kDone) output->temporaryName.clear(); // nothing left to remove
    return replaced;
}

} // namespace globewarp
