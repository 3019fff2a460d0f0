// A controller that ends its writing (half-close) after a batch of requests still gets every
// answer, in order, and then the end of the pipe: also when the answers hold the connection at
// the queue's bound, and when the controller reads only once the plug-in holds it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "sized_answer.h"
#include "test_home.h"

namespace {

using control::IPCServer;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;

struct HalfCloseCase {
    const char* name;
    int requests;
    std::size_t answerBytes;
    bool readsLate;  // reads nothing until the connection is held at the queue's bound
};

class HalfCloseTest : public ::testing::TestWithParam<HalfCloseCase> {
protected:
    void SetUp() override {
        server = std::make_shared<IPCServer>(
            [this](const StringRef& line, uint32_t id) { control_test::sendSizedAnswer(*server, line, id); },
            [](uint32_t) { return true; }, [](uint32_t) {});
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server->stop(); }

    control_test::TestHome home;
    std::shared_ptr<IPCServer> server;
};

TEST_P(HalfCloseTest, EveryAnswerInOrderThenTheEnd) {
    const HalfCloseCase& c = GetParam();
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    ASSERT_TRUE(controller.handshake(0x5157));
    std::string requests;
    for (int i = 0; i < c.requests; ++i) requests += std::to_string(i) + " " + std::to_string(c.answerBytes) + "\n";
    ASSERT_TRUE(controller.writeScrambled(requests));
    ASSERT_TRUE(controller.shutdownWrite());
    if (c.readsLate) {
        ASSERT_TRUE(pollUntil([&] {
            return server->peakQueuedTotal() > static_cast<int64_t>(IPCServer::kPauseReadingBytes);
        })) << "the connection was never held";
    }

    int answered = 0;
    std::string line;
    ReadStatus status = ReadStatus::Line;
    while (answered < c.requests && (status = controller.readLine(line)) == ReadStatus::Line) {
        if (line != std::to_string(answered) + " " + std::string(c.answerBytes, 'a')) {
            ADD_FAILURE() << "answer " << answered << " begins " << line.substr(0, 20);
            break;
        }
        ++answered;
    }
    EXPECT_EQ(answered, c.requests) << "the answers stopped (" << (status == ReadStatus::Closed ? "closed" : "time-out")
                                    << ")";
    EXPECT_EQ(controller.readLine(line), ReadStatus::Closed) << "no end after the last answer";
    EXPECT_EQ(controller.endError(), 0u) << "the pipe ended with an error, not an end of file";
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfCloseTest,
                         ::testing::Values(HalfCloseCase{"large_answers", 64, 64 * 1024, false},
                                           HalfCloseCase{"many_small_answers", 4000, 200, false},
                                           HalfCloseCase{"reads_late", 4000, 200, true}),
                         [](const ::testing::TestParamInfo<HalfCloseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
