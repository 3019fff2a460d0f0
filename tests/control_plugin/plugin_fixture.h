// The shipped library loaded into the stand-in voice client, with controllers on its pipe.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pipe_controller.h"
#include "test_home.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace control_test {

using ServerErrorFn = int (*)(uint64_t, const char*, unsigned int, const char*, const char*);

class LoadedPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.edit([](voice_host::World& world) {
            world.returnCodePrefix = "PFX";
            world.errorTexts[0] = "ok";
            world.errorTexts[256] = "command not found";
            world.errorTexts[1538] = "invalid parameter";
            world.errorTexts[2568] = "insufficient client permissions";
        });
        plugin = &host.load(CONTROL_PLUGIN_PATH);
        onServerError = plugin->function<ServerErrorFn>("vxmplugin_onServerErrorEvent");
        ASSERT_NE(onServerError, nullptr);
    }
    void TearDown() override {
        host.unloadAll();
        EXPECT_EQ(host.memoryProblems(), "");
    }

    // The client's start-up order, with the table it hands over changed first.
    int startWith(const std::function<void(HostFunctionTable&)>& change, bool withExtra = true) {
        HostFunctionTable table = host.table();
        if (change) change(table);
        plugin->exports().setFunctionPointers(table);
        // Without it: as a client that never hands it over (the library may still hold an earlier one).
        plugin->exports().setFunctionPointersExtra(withExtra ? host.flushPrivateChannelCreationFunction() : nullptr);
        plugin->registerPluginID(plugin->id());
        return plugin->init();
    }

    // A controller admitted by the running plug-in (the next connection id).
    pipe_test::PipeController controller(uint32_t number) {
        pipe_test::PipeController c;
        EXPECT_TRUE(c.connect()) << c.lastError();
        EXPECT_TRUE(c.handshake(number));
        EXPECT_TRUE(c.writeLine("connect version=1"));
        std::string line;
        EXPECT_EQ(c.readLine(line), pipe_test::ReadStatus::Line);
        EXPECT_EQ(line, "error id=0 msg=ok");
        return c;
    }

    static std::string reply(pipe_test::PipeController& c, const std::string& request) {
        EXPECT_TRUE(c.writeLine(request));
        return readLine(c);
    }
    static std::string readLine(pipe_test::PipeController& c) {
        std::string line;
        if (c.readLine(line) != pipe_test::ReadStatus::Line) return "<no line>";
        return line;
    }

    TestHome home;
    voice_host::VoiceHost host;
    voice_host::Plugin* plugin = nullptr;
    ServerErrorFn onServerError = nullptr;
};

}  // namespace control_test
