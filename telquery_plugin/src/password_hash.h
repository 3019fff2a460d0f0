// The password hash the query interface hands out: SHA-1 of the password's bytes in base64 with
// its "=" padding (always 28 chars).
#pragma once

#include <string>

namespace telquery {
std::string passwordHash(const std::string& password);
}
