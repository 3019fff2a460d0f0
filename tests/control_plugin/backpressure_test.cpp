// Backpressure per request on the control pipe: one read brings hundreds of requests, yet once a
// connection's answers fill its queue the rest wait, in order, until the controller reads; the
// queue passes its bound by one answer at most.
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ipc_server.h"
#include "parser.h"
#include "pipe_controller.h"
#include "plugin_state.h"
#include "test_home.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace {

using control::IPCServer;
using control::Parser;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using voice_host::SimBookmark;
using namespace std::chrono_literals;

// Ten folders of twenty bookmarks: an answer of about 8 KiB.
std::vector<SimBookmark> largeTree() {
    std::vector<SimBookmark> tree;
    for (int f = 0; f < 10; ++f) {
        SimBookmark folder{"Folder " + std::to_string(f), true, "", {}};
        for (int b = 0; b < 20; ++b)
            folder.children.push_back(
                SimBookmark{"Server " + std::to_string(f * 20 + b), false, "uuid-" + std::to_string(f * 20 + b), {}});
        tree.push_back(folder);
    }
    return tree;
}

std::string returnCode(int i) {
    char text[12];
    std::snprintf(text, sizeof(text), "%05d", i);
    return text;
}

class PipeBackpressure : public ::testing::Test {
protected:
    void SetUp() override {
        host.setRecording(false);
        host.edit([](voice_host::World& world) {
            world.errorTexts[0] = "ok";
            world.bookmarks = largeTree();
        });
        control::setHostFunctions(host.table());
        int32_t error = -1;
        parser.reset(new Parser(error));
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(controller.connect()) << controller.lastError();
        ASSERT_TRUE(controller.handshake(0xB0B));
        ASSERT_TRUE(pollUntil([&] { return parser->isAdmitted(1); })) << "the controller was not admitted";
    }
    void TearDown() override {
        parser.reset();
        control::setHostFunctions(HostFunctionTable{});
        EXPECT_EQ(host.memoryProblems(), "");
    }

    int64_t peakQueued() const { return parser->server()->peakQueuedTotal(); }

    control_test::TestHome home;
    voice_host::VoiceHost host;
    PipeController controller;
    std::unique_ptr<Parser> parser;
};

TEST_F(PipeBackpressure, OneReadOfRequestsWaitsForItsAnswersToDrainAndEveryAnswerComesInOrder) {
    std::string requests;
    int count = 0;
    while (requests.size() + 34 <= 64 * 1024) requests += "getbookmarklist returnCode=" + returnCode(count++) + "\n";
    // Written beside the reading: the pipe takes only part of it while the plug-in holds the rest.
    bool written = false;
    std::thread writer([&] { written = controller.writeScrambled(requests); });
    const bool held =
        pollUntil([&] { return peakQueued() > static_cast<int64_t>(IPCServer::kPauseReadingBytes); }, 30s);
    std::string first;
    int answered = 0;
    std::string line;
    ReadStatus status = ReadStatus::Line;
    while (answered < count && (status = controller.readLine(line, 30s)) == ReadStatus::Line) {
        const std::string head = "error id=0 msg=ok returnCode=" + returnCode(answered) + "|";
        if (line.compare(0, head.size(), head) != 0) {
            ADD_FAILURE() << "answer " << answered << " begins " << line.substr(0, 60);
            break;
        }
        if (first.empty())
            first = line.substr(head.size());
        else if (line.compare(head.size(), std::string::npos, first) != 0) {
            ADD_FAILURE() << "answer " << answered << " differs from the first";
            break;
        }
        ++answered;
    }
    writer.join();
    ASSERT_TRUE(held) << "the queue never passed its bound";
    EXPECT_TRUE(written) << "the requests could not be written";
    EXPECT_EQ(answered, count) << "the answers stopped (" << (status == ReadStatus::Closed ? "closed" : "time-out")
                               << ")";
    // The bound plus one answer: its text, or the growth of the chunk it joins (half a chunk).
    const size_t answerSize = first.size() + 40;
    EXPECT_LE(peakQueued(),
              static_cast<int64_t>(IPCServer::kPauseReadingBytes + IPCServer::kChunkBytes / 2 + answerSize))
        << "one read's answers went past the bound";
    EXPECT_TRUE(controller.writeLine("getbookmarklist returnCode=last")) << "the connection stays open";
    EXPECT_EQ(controller.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line.substr(0, 34), "error id=0 msg=ok returnCode=last|");
}

}  // namespace
