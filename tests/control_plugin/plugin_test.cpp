// The shipped plug-in library loaded into the stand-in voice client: identity, start and stop, and
// late server answers reaching only the controller that asked.
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipe_controller.h"
#include "process_memory.h"
#include "test_home.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace {

using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using voice_host::slot::writeLogLine;
using namespace std::chrono_literals;

using ServerErrorFn = int (*)(uint64_t, const char*, unsigned int, const char*, const char*);
using PermissionErrorFn = int (*)(uint64_t, const char*, unsigned int, const char*, unsigned int);

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.edit([](voice_host::World& world) {
            world.returnCodePrefix = "PFX";
            world.errorTexts[0] = "ok";
            // Code 2568 has a text so the permission answers show a real msg. Other codes fall
            // back to "error N".
            world.errorTexts[2568] = "insufficient client permissions";
        });
        plugin = &host.load(CONTROL_PLUGIN_PATH);
        onServerError = plugin->function<ServerErrorFn>("vxmplugin_onServerErrorEvent");
        onPermissionError = plugin->function<PermissionErrorFn>("vxmplugin_onServerPermissionErrorEvent");
        // Both entry points must be exported under these names, or the test stops here.
        ASSERT_NE(onServerError, nullptr);
        ASSERT_NE(onPermissionError, nullptr);
    }
    void TearDown() override {
        // The host's memory check runs only after every loaded library is unloaded.
        host.unloadAll();
        EXPECT_EQ(host.memoryProblems(), "");
    }

    // A controller admitted by the running plug-in.
    PipeController controller(uint32_t number) {
        // A controller counts as admitted only after its connect gets the ok reply, so callers can
        // send commands at once. Its handshake number does not choose its connection id.
        PipeController c;
        EXPECT_TRUE(c.connect()) << c.lastError();
        EXPECT_TRUE(c.handshake(number));
        EXPECT_TRUE(c.writeLine("connect version=1"));
        std::string line;
        EXPECT_EQ(c.readLine(line), ReadStatus::Line);
        EXPECT_EQ(line, "error id=0 msg=ok");
        return c;
    }

    control_test::TestHome home;
    voice_host::VoiceHost host;
    voice_host::Plugin* plugin = nullptr;
    ServerErrorFn onServerError = nullptr;
    PermissionErrorFn onPermissionError = nullptr;
};

TEST_F(PluginTest, ControllersThatNeverReadHoldBoundedMemoryAndEveryOneIsServedOrClosed) {
    // Each of 201 controllers sends 300 requests with a 5 KiB answer and reads nothing: 1.5 MiB of
    // answers each, 300 MiB in all if everything were read and queued. Its input is left unread
    // while its answers pile up, and all queues together are bounded, so far less is held.
    host.setRecording(false);
    host.edit([](voice_host::World& world) {
        // Channels 100 to 499 on server connection 1 are what make each getChannelList answer
        // large.
        for (uint64_t id = 100; id < 500; ++id) world.connections[1].channels[id] = voice_host::SimChannel{};
    });
    ASSERT_EQ(plugin->start(), 0);
    // Growth bound in kB: 256 MiB normally, and 1 GiB in a sanitized build.
    const long bound = (process_memory::kSanitized ? 1024 : 256) * 1024L;  // kB of growth
    const long startKb = process_memory::residentKb();
    // The peak is reset here, so only growth from this point counts against the bound.
    process_memory::resetPeak();
    const int kRequests = 300;
    std::string burst;
    for (int i = 0; i < kRequests; ++i) burst += "getChannelList scHandler=1 returnCode=r\n";
    std::vector<PipeController> controllers;
    for (int i = 0; i < 201; ++i) {
        // Handshake numbers 1 to 201. Each controller is admitted before its burst is written.
        controllers.push_back(controller(static_cast<uint32_t>(i + 1)));
        ASSERT_TRUE(controllers.back().writeScrambled(burst)) << "controller " << i;  // fits the pipe's buffers
    }
    // Each controller must end up either served (all 300 answers) or closed by the plug-in. A 10 s
    // read time-out with neither counts as a failure.
    int served = 0, closed = 0;
    for (PipeController& c : controllers) {
        int answers = 0;
        std::string line;
        ReadStatus status = ReadStatus::Line;
        while (answers < kRequests && (status = c.readLine(line, 10s)) == ReadStatus::Line) {
            // Lines without the expected ok prefix are read but not counted.
            if (line.rfind("error id=0 msg=ok returnCode=r|result=", 0) == 0) ++answers;
        }
        if (answers == kRequests)
            ++served;
        else if (status == ReadStatus::Closed)
            ++closed;
        else
            ADD_FAILURE() << "a controller got " << answers << " answers and no close within 10 s";
    }
    const long peakKb = process_memory::peakResidentKb();
    std::printf("201 controllers that never read: %d served, %d closed; peak resident growth %ld kB (bound %ld kB)\n",
                served, closed, peakKb - startKb, bound);
    EXPECT_LT(peakKb - startKb, bound) << "peak resident size grew by " << peakKb - startKb << " kB";
    // All 201 must be accounted for, as served or closed.
    EXPECT_EQ(served + closed, 201) << served << " served, " << closed << " closed";
    // Destroying the controllers closes their pipes, so the plug-in can free their places.
    controllers.clear();
    // A fresh controller is admitted once the others' places are free, and served.
    bool admitted = false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Retried for up to 10 s. Until the old connections are dropped, a new one may get no reply
    // within 2 s or a different line, and the attempt is repeated after a pause.
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        PipeController fresh;
        ASSERT_TRUE(fresh.connect()) << fresh.lastError();
        ASSERT_TRUE(fresh.handshake(7));
        std::string line;
        admitted = fresh.writeLine("getClientVersion returnCode=fresh") && fresh.readLine(line, 2s) == ReadStatus::Line &&
                   line.rfind("error id=0 msg=ok returnCode=fresh|result=", 0) == 0;
        if (!admitted) std::this_thread::sleep_for(200ms);  // retry pacing
    }
    EXPECT_TRUE(admitted) << "no fresh controller served within 10 s";
}

TEST_F(PluginTest, IdentityAndFixedAnswers) {
    // Fixed identity strings and optional callbacks. configure is called with two nulls and must
    // return, and the extra function-pointer setter must be exported.
    const auto& e = plugin->exports();
    EXPECT_STREQ(e.name(), "Control");
    EXPECT_STREQ(e.version(), "1.3");
    EXPECT_EQ(e.apiVersion(), 23);
    EXPECT_STREQ(e.author(), "Voxmere Systems GmbH");
    EXPECT_STREQ(e.description(), "Provides an interface to control Voxmere from another application.");
    ASSERT_NE(e.requestAutoload, nullptr);
    EXPECT_EQ(e.requestAutoload(), 1);
    ASSERT_NE(e.offersConfigure, nullptr);
    EXPECT_EQ(e.offersConfigure(), 0);
    ASSERT_NE(e.configure, nullptr);
    e.configure(nullptr, nullptr);
    EXPECT_NE(e.setFunctionPointersExtra, nullptr);
}

TEST_F(PluginTest, StartLogsAndServesTheVersionCommand) {
    // Start writes exactly one log line, at level 4 on the ControlPlugin channel. The version
    // command answers 1.3, the same as the exported version string.
    ASSERT_EQ(plugin->start(), 0);
    const auto logs = host.calls(writeLogLine);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].arg("message"), "Control Plugin started, accepting connections");
    EXPECT_EQ(logs[0].arg("level"), "4");
    EXPECT_EQ(logs[0].arg("channel"), "ControlPlugin");
    PipeController c = controller(1);
    ASSERT_TRUE(c.writeLine("getControlPluginVersion returnCode=v"));
    std::string line;
    ASSERT_EQ(c.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=0 msg=ok returnCode=v|result=1.3");
}

// One command of each family, from the controller through the pipe to the stand-in client and back.
TEST_F(PluginTest, CommandsOfEachFamilyOverThePipe) {
    ASSERT_EQ(plugin->start(), 0);
    PipeController c = controller(3);
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"getbookmarklist returnCode=b",
         "error id=0 msg=ok returnCode=b|id=1 p=0 name=Home uuid=bm-home|id=2 p=0 name=Friends|id=3 p=2 name=Alice's "
         "uuid=bm-alice"},
        {"getPlaybackConfigValueAsFloat scHandler=1 ident=volume_modifier returnCode=s",
         "error id=0 msg=ok returnCode=s|result=0.0000"},
        {"getChannelVariableAsString scHandler=1 channelID=3 flag=0 returnCode=v", "error id=0 msg=ok returnCode=v|result=Sub"},
        {"getChannelIDFromChannelNames scHandler=1 channelName=Games/Sub returnCode=l",
         "error id=0 msg=ok returnCode=l|result=3"},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(c.writeLine(k.request));
        std::string line;
        ASSERT_EQ(c.readLine(line), ReadStatus::Line) << k.request;
        EXPECT_EQ(line, k.reply);
    }
    // Across the four requests the host saw one name lookup, with Games/Sub split at the slash
    // into two names.
    const auto lookups = host.calls(voice_host::slot::getChannelIDFromChannelNames);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].arg("nameCount"), "2");
    EXPECT_EQ(lookups[0].arg("name0"), "Games");
    EXPECT_EQ(lookups[0].arg("name1"), "Sub");
}

// A second init while running must not start another processor: there is still one start log line,
// and the existing controller is still served.
TEST_F(PluginTest, InitAgainKeepsTheRunningProcessor) {
    ASSERT_EQ(plugin->start(), 0);
    PipeController c = controller(1);
    EXPECT_EQ(plugin->exports().init(), 0);
    EXPECT_EQ(host.calls(writeLogLine).size(), 1u) << "a second processor was started";
    ASSERT_TRUE(c.writeLine("connect version=1"));
    std::string line;
    ASSERT_EQ(c.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=0 msg=ok");
}

TEST_F(PluginTest, InitShutdownInitAgain) {
    ASSERT_EQ(plugin->start(), 0);
    PipeController before = controller(1);
    // After shutdown the pipe closes and own codes return 0. After init again, connection ids
    // start over, so "PFX 1" reaches the new controller even though its handshake number is 2.
    plugin->exports().shutdown();
    EXPECT_TRUE(before.waitClosed()) << "shutdown left the pipe open";
    // Stopped: own answers are no longer taken.
    EXPECT_EQ(onServerError(1, "", 0, "PFX 1", ""), 0);
    EXPECT_EQ(plugin->exports().init(), 0);
    PipeController after = controller(2);
    EXPECT_EQ(onServerError(1, "", 0, "PFX 1 t", ""), 1);
    std::string line;
    ASSERT_EQ(after.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=0 msg=ok returnCode=t");
}

// The copy is a separate file, so the loader gives it its own globals. With the first copy
// running, its start returns 1, logs a failure at level 2, and it takes no answers.
TEST_F(PluginTest, SecondCopyFailsToStartAndStaysInert) {
    ASSERT_EQ(plugin->start(), 0);
    // A second copy of the library (its own globals), as a second client of the same user would be.
    const std::string copy = home.path() + "/voxmere_control_plugin_copy.so";
    {
        std::ifstream in(CONTROL_PLUGIN_PATH, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    voice_host::Plugin& second = host.load(copy);
    EXPECT_EQ(second.start(), 1);
    const auto logs = host.calls(writeLogLine);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].arg("message"), "Failed to initialize Control Plugin");
    EXPECT_EQ(logs[1].arg("level"), "2");
    auto secondError = second.function<ServerErrorFn>("vxmplugin_onServerErrorEvent");
    EXPECT_EQ(secondError(1, "", 0, "PFX 1", ""), 0) << "an inert copy took an answer";
    // The first copy still serves.
    PipeController c = controller(1);
}

// Connection ids follow admission order: first is 1 and second is 2. An own code sends the answer
// only to that connection. Its client part becomes returnCode and is escaped ("move 1" becomes
// move\s1). msg comes from the host's text for the code, not from the text argument, and the last
// text becomes extra_msg.
TEST_F(PluginTest, ServerAnswersReachOnlyTheControllerThatAsked) {
    ASSERT_EQ(plugin->start(), 0);
    PipeController first = controller(11);
    PipeController second = controller(22);
    std::string line;

    EXPECT_EQ(onServerError(1, "ignored", 2568, "PFX 2 move 1", "need power"), 1);
    ASSERT_EQ(second.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=2568 msg=insufficient\\sclient\\spermissions extra_msg=need\\spower returnCode=move\\s1");

    // For permission errors the text becomes extra_msg and the permission id (17) becomes
    // failed_permid.
    EXPECT_EQ(onPermissionError(1, "perm text", 2568, "PFX 1", 17), 1);
    ASSERT_EQ(first.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=2568 msg=insufficient\\sclient\\spermissions extra_msg=perm\\stext failed_permid=17");

    EXPECT_EQ(onPermissionError(1, nullptr, 0, "PFX 1 x", 0), 1);
    ASSERT_EQ(first.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=0 msg=ok returnCode=x");

    // Both are taken (1) but send nothing: code 4 on a live connection, and an own code for
    // connection 9, which does not exist. The silence checks at the end confirm this.
    EXPECT_EQ(onServerError(1, "", 4, "PFX 1 quiet", nullptr), 1) << "code 4 is taken";
    EXPECT_EQ(onServerError(1, "", 0, "PFX 9", ""), 1) << "own code for a connection that is gone";

    // Foreign codes are left alone (0): the forms parseReturnCode rejects, another prefix, and
    // null.
    const char* foreign[] = {"PFX ", "PFX", "PFX  1", "PFX x1", "PFX 4294967296", "QFX 1", "other 1"};
    for (const char* code : foreign) EXPECT_EQ(onServerError(1, "", 0, code, ""), 0) << code;
    EXPECT_EQ(onServerError(1, "", 0, nullptr, ""), 0);
    EXPECT_EQ(onPermissionError(1, "", 0, nullptr, 0), 0);

    EXPECT_TRUE(first.staysSilent(30ms));
    EXPECT_TRUE(second.staysSilent(30ms));
}

TEST_F(PluginTest, AnswersBeforeStartAreNotTaken) {
    // Function pointers are set and the id is registered but init never runs, so own codes are not
    // taken.
    plugin->setFunctionPointers();
    plugin->registerPluginID(plugin->id());
    EXPECT_EQ(onServerError(1, "", 0, "PFX 1", ""), 0);
    EXPECT_EQ(onPermissionError(1, "", 0, "PFX 1", 3), 0);
}

TEST_F(PluginTest, PrefixIsReadWithinItsBuffer) {
    // The host pads the prefix to 127 characters before its NUL, so the own prefix is PFX plus 124
    // x. The plug-in must read all of it and still find id 1 and the client part "tag".
    host.setFillBuffers(true);  // the prefix padded to 127 chars, then the NUL
    ASSERT_EQ(plugin->start(), 0);
    PipeController c = controller(5);
    const std::string own = "PFX" + std::string(124, 'x') + " 1 tag";
    EXPECT_EQ(onServerError(1, "", 0, own.c_str(), ""), 1);
    std::string line;
    ASSERT_EQ(c.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "error id=0 msg=ok returnCode=tag");
}

}  // namespace
