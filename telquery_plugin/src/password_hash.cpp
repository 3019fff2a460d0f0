#include "password_hash.h"

#include <cstdint>
#include <type_traits>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <boost/uuid/detail/sha1.hpp>

namespace telquery {

std::string passwordHash(const std::string& password) {
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(password.data(), password.size());
    boost::uuids::detail::sha1::digest_type digest;
    sha.get_digest(digest);

    // Older Boost hands the digest out as five 32-bit words, newer as 20 bytes; the hash is the
    // bytes in the digest's own order, so words are written big-endian.
    unsigned char bytes[20];
    using Element = std::remove_reference_t<decltype(digest[0])>;
    if constexpr (sizeof(Element) == 1) {
        for (int i = 0; i < 20; ++i)
            bytes[i] = static_cast<unsigned char>(digest[i]);
    } else {
        static_assert(sizeof(digest) / sizeof(digest[0]) == 5, "SHA-1 digest of five words");
        for (int word = 0; word < 5; ++word) {
            const uint32_t value = static_cast<uint32_t>(digest[word]);
            bytes[word * 4 + 0] = static_cast<unsigned char>(value >> 24);
            bytes[word * 4 + 1] = static_cast<unsigned char>(value >> 16);
            bytes[word * 4 + 2] = static_cast<unsigned char>(value >> 8);
            bytes[word * 4 + 3] = static_cast<unsigned char>(value);
        }
    }

    using Base64 = boost::archive::iterators::base64_from_binary<
        boost::archive::iterators::transform_width<const unsigned char*, 6, 8>>;
    std::string text(Base64(bytes), Base64(bytes + sizeof(bytes)));
    // The iterators leave the padding out: 20 bytes give 27 chars and one "=".
    text.append((3 - sizeof(bytes) % 3) % 3, '=');
    return text;
}

}  // namespace telquery
