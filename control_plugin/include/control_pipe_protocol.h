// What a program needs to talk to the control plug-in over its pipe: the handshake and the stream
// scrambler both ends run. Header only, no dependencies.
//
// Finding the pipe: "\\.\pipe\Voxmere3Capi_" followed by a number in lower-case hex without
// leading zeros. The number is the CRC-16/X-25 of the user's profile directory, lower-cased, with
// every "\" and ":" removed, in UTF-8 (0 when the directory cannot be read). Only the user's own
// account can open it.
//
// After connecting, the controller writes a 4-byte non-zero number in little-endian order (not
// scrambled). From the next byte on, each direction runs its own Keystream seeded with that number,
// and every byte passes through Keystream::step. The controller sends LF-terminated lines and gets
// CR LF-terminated lines back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace voxmere_control {

// Shared by the plug-in and every controller: changing it breaks every controller in the field.
constexpr uint32_t kScramblerSeed = 0x3A5C96E1u;

// The 4 bytes a controller writes first. `number` must not be 0, or the plug-in closes the pipe.
inline std::array<uint8_t, 4> encodeHandshake(uint32_t number) {
    return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
            static_cast<uint8_t>(number >> 24)};
}

inline uint32_t decodeHandshake(const uint8_t bytes[4]) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Multiply-with-carry keystream, one per direction. The same step scrambles and unscrambles.
// The byte count is not reloaded after a word is drawn, so only the first four bytes of each
// direction change until 2^32 bytes have passed; existing controllers rely on exactly that.
struct Keystream {
    uint32_t w = 0;          // seeded with the handshake number
    uint32_t z = kScramblerSeed;
    uint32_t byteCount = 0;
    uint32_t word = 0;

    Keystream() = default;
    explicit Keystream(uint32_t handshake) : w(handshake) {}

    uint8_t step(uint8_t b) {
        if (byteCount == 0) {
            z = 36969u * (z & 0xFFFFu) + (z >> 16);
            w = 18000u * (w & 0xFFFFu) + (w >> 16);
            word = (z << 16) + (w & 0xFFFFu);
        }
        const uint8_t out = static_cast<uint8_t>(b ^ (word & 0xFFu));
        word >>= 8;
        --byteCount;
        return out;
    }

    // Scrambles (or unscrambles) `n` bytes in place.
    void apply(void* data, std::size_t n) {
        auto* p = static_cast<uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) p[i] = step(p[i]);
    }

    // Scrambles `n` bytes from `in` into `out`.
    void apply(const void* in, void* out, std::size_t n) {
        const auto* src = static_cast<const uint8_t*>(in);
        auto* dst = static_cast<uint8_t*>(out);
        for (std::size_t i = 0; i < n; ++i) dst[i] = step(src[i]);
    }
};

}  // namespace voxmere_control
