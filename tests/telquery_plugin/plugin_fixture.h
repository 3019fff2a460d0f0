// The query plug-in's test build loaded into the stand-in voice client, on a port of its own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "escaping.h"
#include "tcp_client.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

// Test base that builds a fresh host and loads the plug-in for each test. SetUp only loads it, so
// a derived fixture or test calls start() to bind the listener and read the key before any client
// connects.
class TelqueryFixture : public ::testing::Test {
protected:
    using Seconds = std::chrono::seconds;

    void SetUp() override { load(); }

    void TearDown() override {
        // The null check covers a load() that stopped before this export was resolved.
        if (releaseClock)
            releaseClock();
    }

    // Loads the library and resolves the test exports; start() runs the client's start-up.
    void load() {
        host.reset(new voice_host::VoiceHost);
        voice_host::reportProblemsToGtest(*host);
        plugin = &host->load(TELQUERY_TEST_PLUGIN);
        setListenPort = plugin->function<void(uint16_t)>("telquery_test_setListenPort");
        boundPort = plugin->function<uint16_t()>("telquery_test_boundPort");
        pinClock = plugin->function<void(int64_t)>("telquery_test_pinClock");
        releaseClock = plugin->function<void()>("telquery_test_releaseClock");
        nowSeconds = plugin->function<int64_t()>("telquery_test_nowSeconds");
        runHousekeeping = plugin->function<bool()>("telquery_test_runHousekeeping");
        clientCount = plugin->function<size_t()>("telquery_test_clientCount");
        newestClientId = plugin->function<uint32_t()>("telquery_test_newestClientId");
        ASSERT_TRUE(setListenPort && boundPort && pinClock && releaseClock && runHousekeeping && clientCount && newestClientId);
        // Port 0 lets the bind take any free port; start() then reads the real one back through
        // boundPort().
        setListenPort(0);
    }

    void start() {
        ASSERT_EQ(plugin->start(), 0);
        port = boundPort();
        ASSERT_NE(port, 0);
        apiKey = iniValue("api_key");
        // The key is six groups of four characters joined by five dashes: 6×4 + 5 = 29.
        ASSERT_EQ(apiKey.size(), 29u);
    }

    std::string iniPath() const { return host->configFolder() + "telquery.ini"; }

    // Returns the rest of the first line that starts with "key=". "<missing>" stands for an absent
    // key or an unreadable file, so a comparison with a real value fails.
    std::string iniValue(const std::string& key) const {
        std::ifstream in(iniPath());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return "<missing>";
    }

    // The final line for a code as the plug-in builds it from the host's text.
    std::string errorLine(unsigned code) const {
        auto texts = host->world().errorTexts;
        auto found = texts.find(code);
        // A code with no host text falls back to "error N", and escaping turns its space into \s.
        // For example, 1796 with no entry gives "error id=1796 msg=error\s1796".
        std::string text = found != texts.end() ? found->second : "error " + std::to_string(code);
        std::string scratch;
        return "error id=" + std::to_string(code) + " msg=" + escapeValue(StringRef(text), scratch).str();
    }

    // Connects and reads the greeting and the "selected" line.
    void connect(TcpClient& client) {
        ASSERT_TRUE(client.connect(port)) << "cannot connect to the plug-in";
        // Reads exactly the greeting's length, which leaves the "selected" line for readLine().
        ASSERT_EQ(client.read(TcpClient::greeting().size()), TcpClient::greeting());
        ASSERT_EQ(client.readLine(), "selected schandlerid=1");
    }

    void authenticate(TcpClient& client) {
        ASSERT_TRUE(client.send("auth apikey=" + apiKey + "\n"));
        ASSERT_EQ(client.readLine(), errorLine(0));
    }

    // Sends a line and returns the next line that comes back.
    std::string ask(TcpClient& client, const std::string& line) {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A failed send still returns whatever readLine() yields.
        EXPECT_TRUE(client.send(line + "\n"));
        return client.readLine();
    }

    // Waits up to 30 s for `done`; a failure says `what`.
    template <class Done>
    void waitUntil(Done done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + Seconds(30);
        while (!done()) {
            // A fatal failure here returns from this helper only, not from the calling test.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Where two texts first differ, for a failure that can be read.
    static std::string firstDifference(const std::string& got, const std::string& expected) {
        // Example: got "abcX" and expected "abcY" stop at 3, giving "got 4 of 4 bytes, first
        // difference at 3: "X" instead of "Y"". Each shown tail is cut to 60 characters.
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        return "got " + std::to_string(got.size()) + " of " + std::to_string(expected.size()) +
               " bytes, first difference at " + std::to_string(at) + ": \"" + got.substr(at, 60) + "\" instead of \"" +
               expected.substr(at, 60) + "\"";
    }

    template <class Fn>
    Fn* exportOf(const char* name) {
        Fn* fn = plugin->function<Fn>(name);
        // A missing export records a non-fatal failure and returns null, so callers must check it
        // before calling.
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    std::unique_ptr<voice_host::VoiceHost> host;
    // Points into the host's storage, so it is valid only while host holds the same VoiceHost.
    voice_host::Plugin* plugin = nullptr;
    // Set by start(); it stays 0 until then.
    uint16_t port = 0;
    std::string apiKey;
    // Resolved by load(); each stays null until then.
    void (*setListenPort)(uint16_t) = nullptr;
    uint16_t (*boundPort)() = nullptr;
    void (*pinClock)(int64_t) = nullptr;
    void (*releaseClock)() = nullptr;
    int64_t (*nowSeconds)() = nullptr;
    bool (*runHousekeeping)() = nullptr;
    size_t (*clientCount)() = nullptr;
    uint32_t (*newestClientId)() = nullptr;
};
