// The two places where the query plug-in handles secrets by itself: the password hash and the
// masking of the "received:" log line.
#include <gtest/gtest.h>

#include <string>

#include "parser.h"
#include "password_hash.h"

namespace {

TEST(PasswordHash, Sha1InPaddedBase64) {
    // Expected values from an independent SHA-1 and base64 (Python's hashlib).
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += static_cast<char>(c);
    struct Case {
        std::string password;
        const char* hash;
    } cases[] = {
        {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {allBytes, "SRbWvbf3jmgDaYyrMtFYbqRX38g="},  // NUL and bytes above 127 count as they are
        {std::string(1000000, 'a'), "NKqXPNTE2qT2Husr260nMWU0AW8="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(telquery::passwordHash(c.password), c.hash) << c.password.size() << " bytes";
}

TEST(ReceivedLog, SecretValuesAreMasked) {
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {
        {"auth apikey=K", "auth apikey=********"},
        {"x password=a Server_Password=b newpasswordx=c", "x password=******** Server_Password=******** newpasswordx=********"},
        {"x channel_pw=a CPW=b pw=c client_server_PW=d token=e", "x channel_pw=******** CPW=******** pw=******** client_server_PW=******** token=********"},
        // Only whole keys or the "_pw" ending: these are no secrets.
        {"x pwd=a pw_old=b cpwx=c tokens=d nick=pw", "x pwd=a pw_old=b cpwx=c tokens=d nick=pw"},
        // Groups and bare keys keep their shape.
        {"x cid=1 cpw=a|cid=2 cpw=b|pw", "x cid=1 cpw=********|cid=2 cpw=********|pw"},
        {"x pw= a", "x pw=******** a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parser::maskSecrets(c.line), c.logged) << c.line;
}

}  // namespace
