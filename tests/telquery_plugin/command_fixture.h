// The plug-in started in the stand-in voice client with one authenticated query client, and what
// the tests of the variable, password and forwarded commands need around it.
#pragma once

#include <string>
#include <vector>

#include "plugin_fixture.h"

class CommandFixture : public TelqueryFixture {
protected:
    using Call = voice_host::Call;

    void SetUp() override {
        TelqueryFixture::SetUp();
        beforeStart();
        start();
        connect(client);
        clientId = newestClientId();
        authenticate(client);
        host->clearCalls();
    }

    // Settings written before the plug-in starts.
    virtual void beforeStart() {}

    void writeIni(const std::string& body) {
        std::ofstream ini(iniPath());
        ini << "[General]\n" << body;
    }

    // The return code the plug-in hands the client for requests of this query client.
    std::string returnCodeOf(uint32_t id) const { return "rc" + plugin->id() + "_" + std::to_string(id); }

    // The server's late answer as the client delivers it; the export's result.
    int serverAnswers(const std::string& returnCode, unsigned code, const char* extra = "") {
        auto error = exportOf<int(uint64_t, const char*, unsigned, const char*, const char*)>("vxmplugin_onServerErrorEvent");
        return error ? error(1, "", code, returnCode.c_str(), extra) : -1;
    }

    // The next line is the answer to this probe, so nothing else was sent before it.
    void expectNothingMore(TcpClient& who, const std::string& context) {
        EXPECT_EQ(ask(who, "auth"), errorLine(1539)) << "an unexpected line came after: " << context;
    }

    std::vector<Call> calls(int slot) const { return host->calls(slot); }

    void setBuild(uint64_t build) {
        host->edit([build](voice_host::World& world) { world.connections[1].buildNumber = build; });
    }

    TcpClient client;
    uint32_t clientId = 0;
};
