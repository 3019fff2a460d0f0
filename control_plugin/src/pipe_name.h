// The name of the control pipe: a number derived from the user's profile directory, so the pipes
// of different users differ and a controller finds the pipe by computing the same number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace control {

// CRC-16/X-25, computed a nibble at a time.
uint16_t crc16X25(const void* data, std::size_t length);

// Lower-cased with the process's global locale, every "\" and ":" removed, then UTF-8 encoded.
// false when the text holds an unpaired surrogate (or, with 32-bit wchar_t, no valid code point).
bool normalisedProfileBytes(const std::wstring& profileDirectory, std::string& utf8);

// 0 for an empty directory, 1 when it cannot be encoded, else the CRC of the normalised bytes.
uint16_t pipeNumberFor(const std::wstring& profileDirectory);

// The pipe number of this process's user.
uint16_t pipeNumber();

// "Voxmere3Capi_" and the number in lower-case hex without leading zeros.
std::wstring pipeBaseName(uint16_t number);

// The full name a server listens on and a controller opens (the platform decides the prefix).
std::wstring pipeNameFor(uint16_t number);

// The profile directory of this process's user, empty when it cannot be read.
std::wstring userProfileDirectory();

// Wide text to UTF-8 (false on an unpaired surrogate or an invalid code point).
bool wideToUtf8(const std::wstring& text, std::string& utf8);

}  // namespace control
