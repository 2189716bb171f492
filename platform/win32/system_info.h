// System queries the tool makes: the temporary directory, a path's attributes and the
// computer's name, with the sizes and results the Windows calls of the same names give.
// Any thread may call them; SetHostNameReaderForTesting is for tests only.
#pragma once

#include <cstddef>

#include "platform/win32/win_types.h"

constexpr DWORD MAX_PATH = 260;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

enum COMPUTER_NAME_FORMAT { ComputerNamePhysicalDnsHostname = 5 };

// The temporary directory: $TMPDIR when set and not empty, otherwise /tmp, always with a
// trailing "/". When it fits in bufferLength wide characters with its terminating zero,
// copies it and returns its length without the zero; otherwise returns the size needed,
// zero included, and leaves the buffer alone. The directory is not checked to exist.
DWORD GetTempPathW(DWORD bufferLength, WCHAR* buffer);

// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL for a path that stat() can read;
// INVALID_FILE_ATTRIBUTES when it does not exist or cannot be read.
DWORD GetFileAttributesW(const WCHAR* path);

// The host name (gethostname). *size is the buffer's capacity in wide characters. On success
// returns TRUE and sets *size to the name's length without the zero. When the buffer is too
// small, returns FALSE and sets *size to the size needed, zero included. Returns FALSE with
// *size unchanged when the name cannot be read or the format is not supported.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, WCHAR* buffer, DWORD* size);

// Replaces gethostname as the source of the host name; nullptr restores it.
using HostNameReader = int (*)(char* name, std::size_t length);
void SetHostNameReaderForTesting(HostNameReader reader);
