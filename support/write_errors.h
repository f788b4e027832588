// The errno of a write through a C runtime stream that failed, for the
// library and the tool alike. On Windows msvcrt.dll has no errno for a full
// disk: its write tells EINVAL where WriteFile said ERROR_DISK_FULL, and
// leaves no last error behind. So EINVAL from a write to a file whose volume
// has less room than the write wanted is ENOSPC. Header-only, in a
// namespace of its own (see wtf8.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>

#  include <string>
#endif

namespace globewarp_support {

inline int ErrnoOfFailedWrite(std::FILE* stream, int error, uint64_t wanted) {
#if defined(_WIN32)
    if (error != EINVAL) return error;
    const HANDLE file = HANDLE(_get_osfhandle(_fileno(stream)));
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return error;
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), DWORD(path.size()), 0);
    if (length == 0 || length >= path.size()) return error;
    path.resize(length);
    path.resize(path.find_last_of(L'\\') + 1); // its directory, on its volume
    ULARGE_INTEGER room{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &room, nullptr, nullptr)) return error;
    return room.QuadPart < wanted ? ENOSPC : error;
#else
    (void)stream;
    (void)wanted;
    return error;
#endif
}

} // namespace globewarp_support
