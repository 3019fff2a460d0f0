// The pipe name rule and the scrambler that every controller must reproduce exactly.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_pipe_protocol.h"
#include "pipe_name.h"
#include "test_home.h"

namespace {

using control::crc16X25;
using control::pipeBaseName;
using control::pipeNumberFor;

TEST(PipeNameTest, CrcCheckValues) {
    struct Case {
        const char* text;
        uint16_t crc;
    };
    const Case cases[] = {
        {"123456789", 0x906E},  // the standard check value of CRC-16/X-25
        {"", 0x0000},
        {"cusersalice", 0xB80F},
        {"dprofilesbob", 0xC448},
        {"jcx", 0x0009},
    };
    for (const Case& c : cases) EXPECT_EQ(crc16X25(c.text, std::strlen(c.text)), c.crc) << c.text;
}

TEST(PipeNameTest, ProfileDirectoryToName) {
    struct Case {
        std::wstring profile;
        const wchar_t* name;
    };
    const std::vector<Case> cases = {
        {L"C:\\Users\\Alice", L"Voxmere3Capi_b80f"},
        {L"c:\\users\\alice", L"Voxmere3Capi_b80f"},   // case does not matter
        {L"C:\\\\Users::\\Alice", L"Voxmere3Capi_b80f"},  // every "\" and ":" is dropped
        {L"D:\\Profiles\\bob", L"Voxmere3Capi_c448"},
        {L"", L"Voxmere3Capi_0"},                       // unreadable profile directory
        {L"JCX", L"Voxmere3Capi_9"},                    // short hex, no leading zeros
        {std::wstring(1, static_cast<wchar_t>(0xDC00)), L"Voxmere3Capi_1"},  // not convertible to UTF-8
        {L"C:\\Users\\" + std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", L"Voxmere3Capi_1"},
    };
    for (const Case& c : cases) EXPECT_EQ(pipeBaseName(pipeNumberFor(c.profile)), c.name);
}

TEST(PipeNameTest, NonAsciiIsEncodedAsUtf8) {
    // U+00E9 is two UTF-8 bytes; the CRC runs over them.
    const std::string bytes = "c\xC3\xA9";
    EXPECT_EQ(pipeNumberFor(L"C\u00e9"), crc16X25(bytes.data(), bytes.size()));
}

TEST(PipeNameTest, NameFollowsHome) {
    control_test::TestHome home;
    const std::wstring name = control::pipeNameFor(control::pipeNumber());
    std::string narrow;
    ASSERT_TRUE(control::wideToUtf8(name, narrow));
    EXPECT_EQ(narrow.rfind(home.path() + "/.voxmere3capi/Voxmere3Capi_", 0), 0u) << narrow;
}

TEST(KeystreamTest, HandComputedVector) {
    // Seed z = 0x3A5C96E1, handshake w = 1:
    //   z = 36969 * 0x96E1 + 0x3A5C = 36969 * 38625 + 14940 = 1427942565 = 0x551CACA5
    //   w = 18000 * 1 + 0 = 18000 = 0x4650
    //   word = (z << 16) + (w & 0xFFFF) = 0xACA54650, used lowest byte first.
    ASSERT_EQ(voxmere_control::kScramblerSeed, 0x3A5C96E1u);
    voxmere_control::Keystream stream(1);
    const uint8_t plain[] = {'h', 'e', 'l', 'l', 'o', '!', '\r', '\n'};
    const uint8_t expected[] = {'h' ^ 0x50, 'e' ^ 0x46, 'l' ^ 0xA5, 'l' ^ 0xAC, 'o', '!', '\r', '\n'};
    for (std::size_t i = 0; i < sizeof(plain); ++i) EXPECT_EQ(stream.step(plain[i]), expected[i]) << "byte " << i;
    EXPECT_EQ(stream.byteCount, 0xFFFFFFF8u);
}

TEST(KeystreamTest, SecondHandshakeVector) {
    // w = 0x12345678: 18000 * 0x5678 + 0x1234 = 398452660 = 0x17BFE7B4, so the word is 0xACA5E7B4.
    voxmere_control::Keystream stream(0x12345678);
    uint8_t bytes[5] = {0, 0, 0, 0, 0x7F};
    stream.apply(bytes, sizeof(bytes));
    const uint8_t expected[5] = {0xB4, 0xE7, 0xA5, 0xAC, 0x7F};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
}

TEST(KeystreamTest, NextWordOnlyAfterTheCountWraps) {
    voxmere_control::Keystream stream(7);
    stream.step(0);
    stream.byteCount = 0;  // as after 2^32 bytes
    const uint32_t before = stream.z;
    stream.step(0);
    EXPECT_NE(stream.z, before);
}

TEST(KeystreamTest, HandshakeIsLittleEndian) {
    const auto bytes = voxmere_control::encodeHandshake(0x01020304);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(voxmere_control::decodeHandshake(bytes.data()), 0x01020304u);
}

}  // namespace
