// A stop ends every pipe the server knows of, also a close it has handed to the I/O thread and a
// controller it has just taken off the socket: each controller sees its end after the stop, before
// the server starts again (the same server object, as the plug-in restarts it).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "test_home.h"

namespace {

using control::IPCServer;
using control_test::pollUntil;
using pipe_test::PipeController;
using namespace std::chrono_literals;

constexpr int kRounds = 200;
// Far longer than a stop takes, far shorter than waiting for the next start.
constexpr auto kEndWithin = 3s;

class ServerStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<IPCServer>([](const StringRef&, uint32_t) {},
                                             [this](uint32_t id) {
                                                 lastConnected = id;
                                                 return true;
                                             },
                                             [](uint32_t) {});
    }
    void TearDown() override { server->stop(); }

    control_test::TestHome home;
    std::shared_ptr<IPCServer> server;
    std::atomic<uint32_t> lastConnected{0};
};

TEST_F(ServerStopTest, CloseThenStop) {
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(server->start()) << "round " << round;
        PipeController controller;
        ASSERT_TRUE(controller.connect()) << controller.lastError();
        const uint32_t before = lastConnected;
        ASSERT_TRUE(controller.handshake(0x5700 + static_cast<uint32_t>(round)));
        ASSERT_TRUE(pollUntil([&] { return lastConnected != before; })) << "round " << round << ": never connected";
        server->close(lastConnected);
        server->stop();
        ASSERT_TRUE(controller.waitClosed(kEndWithin)) << "round " << round << ": no end after close and stop";
    }
}

TEST_F(ServerStopTest, ConnectThenStop) {
    constexpr int kControllers = 12;
    int reached = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(server->start()) << "round " << round;
        std::vector<PipeController> controllers(kControllers);
        std::vector<bool> connected(kControllers);
        // One try each, as fast as possible, so that the stop meets accepts at every stage.
        for (int i = 0; i < kControllers; ++i) connected[i] = controllers[i].connect(0ms);
        server->stop();
        for (int i = 0; i < kControllers; ++i) {
            if (!connected[i]) continue;
            ++reached;
            ASSERT_TRUE(controllers[i].waitClosed(kEndWithin))
                << "round " << round << ", controller " << i << ": no end after the stop";
        }
    }
    EXPECT_GT(reached, kRounds) << "hardly any controller reached the server before its stop";
}

}  // namespace
