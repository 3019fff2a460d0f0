// What a controller reads after each way the server ends its pipe while the controller's requests
// still wait unread at the server (a line over 1 MiB followed by more writing, its queue over
// 16 MiB, all queues over 64 MiB, stop): every byte already handed over, then a plain end of file,
// never a reset.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "sized_answer.h"
#include "test_home.h"

namespace {

using control::IPCServer;
using control_test::pollUntil;
using pipe_test::PipeController;
using namespace std::chrono_literals;

constexpr int kEarlyAnswers = 20;
// Two answers this large hold the connection: one in flight, the other over the 256 KiB bound.
constexpr std::size_t kLargeAnswer = 300 * 1000;
const std::string kFlood(1024 * 1024, 'm');

std::string answerTo(int number, std::size_t size) {
    return std::to_string(number) + " " + std::string(size, 'a') + "\r\n";
}

class ServerCloseTest : public ::testing::Test {
protected:
    struct Controller {
        PipeController pipe;
        uint32_t id = 0;
        std::string early;     // the answers written before anything else happens
        std::string expected;  // every answer queued for it, in order
    };

    void SetUp() override {
        server = std::make_shared<IPCServer>(
            [this](const StringRef& line, uint32_t id) {
                control_test::sendSizedAnswer(*server, line, id);
                std::lock_guard<std::mutex> lock(mutex);
                ++handled;
            },
            [](uint32_t) { return true; },
            [this](uint32_t id) {
                std::lock_guard<std::mutex> lock(mutex);
                ended.push_back(id);
            });
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server->stop(); }

    int handledLines() {
        std::lock_guard<std::mutex> lock(mutex);
        return handled;
    }

    // A controller whose first answers the server has written, none of them read yet.
    void connect(Controller& c) {
        ASSERT_TRUE(c.pipe.connect()) << c.pipe.lastError();
        ASSERT_TRUE(c.pipe.handshake(0xC105E + static_cast<uint32_t>(controllers.size())));
        c.id = static_cast<uint32_t>(controllers.size());
        const int before = handledLines();
        std::string requests;
        for (int i = 0; i < kEarlyAnswers; ++i) {
            requests += std::to_string(i) + " 100\n";
            c.early += answerTo(i, 100);
        }
        c.expected = c.early;
        ASSERT_TRUE(c.pipe.writeScrambled(requests));
        // Small enough to go out at once: with the queue empty, nothing is left to write.
        ASSERT_TRUE(pollUntil([&] { return handledLines() == before + kEarlyAnswers && server->queuedTotal() == 0; }))
            << "the first answers were not written";
    }

    // Holds the connection at its queue's bound (the first large answer in flight, the second
    // queued), then writes requests the server leaves unread.
    void hold(Controller& c) {
        const int64_t before = server->queuedTotal();
        ASSERT_TRUE(c.pipe.writeScrambled("20 " + std::to_string(kLargeAnswer) + "\n21 " +
                                          std::to_string(kLargeAnswer) + "\n"));
        c.expected += answerTo(20, kLargeAnswer) + answerTo(21, kLargeAnswer);
        ASSERT_TRUE(pollUntil([&] { return server->queuedTotal() >= before + static_cast<int64_t>(kLargeAnswer); }))
            << "the connection was never held";
        std::string unread;
        for (int i = 0; i < 100; ++i) unread += "22 1\n";
        ASSERT_TRUE(c.pipe.writeScrambled(unread));
    }

    // Sends large messages round the given controllers until the server ends one or more of them
    // (within the send that passed a bound); the ended ones.
    std::vector<Controller*> flood(const std::vector<Controller*>& targets) {
        for (int round = 0; round < 80; ++round) {
            for (Controller* c : targets) {
                if (server->send(kFlood, c->id)) c->expected += kFlood + "\r\n";
                std::vector<Controller*> gone;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    for (Controller* t : targets)
                        if (std::find(ended.begin(), ended.end(), t->id) != ended.end()) gone.push_back(t);
                }
                if (!gone.empty()) return gone;
            }
        }
        return {};
    }

    control_test::TestHome home;
    std::shared_ptr<IPCServer> server;
    std::mutex mutex;
    int handled = 0;
    std::vector<uint32_t> ended;
    std::vector<std::unique_ptr<Controller>> controllers;

    Controller& add() {
        controllers.push_back(std::unique_ptr<Controller>(new Controller));
        connect(*controllers.back());
        return *controllers.back();
    }
};

// What the controller reads: at least the answers written before the close, every byte as it was
// queued, then a plain end of file.
void expectEveryWrittenByteThenTheEnd(PipeController& pipe, const std::string& written, const std::string& queued) {
    std::string got;
    ASSERT_TRUE(pipe.readToEnd(got, 20s)) << "no end within 20 s";
    EXPECT_GE(got.size(), written.size()) << "answers written before the close are lost";
    EXPECT_TRUE(got.size() <= queued.size() && queued.compare(0, got.size(), got) == 0)
        << "the bytes read differ from what was queued (" << got.size() << " bytes read)";
    EXPECT_EQ(pipe.endError(), 0u) << "the pipe ended with an error, not an end of file";
}

TEST_F(ServerCloseTest, LineOverTheBoundWhileTheControllerKeepsWriting) {
    Controller& c = add();
    ASSERT_TRUE(c.pipe.writeScrambled(std::string(IPCServer::kMaxLineLength + 1, 'x')));
    std::string more;
    for (int i = 0; i < 20000; ++i) more += "30 1\n";
    EXPECT_TRUE(c.pipe.writeScrambled(more)) << "writes after the close fail: " << c.pipe.lastError();
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !ended.empty();
    })) << "the server did not end the connection";
    expectEveryWrittenByteThenTheEnd(c.pipe, c.early, c.early);
}

TEST_F(ServerCloseTest, QueueOverItsBoundOfAControllerThatNeverRead) {
    Controller& c = add();
    hold(c);
    ASSERT_EQ(flood({&c}).size(), 1u) << "the queue grew without bound";
    expectEveryWrittenByteThenTheEnd(c.pipe, c.early, c.expected);
}

TEST_F(ServerCloseTest, AllQueuesOverTheirBound) {
    // Five queues of 13 MiB each pass the 64 MiB total while each stays below 16 MiB.
    std::vector<Controller*> targets;
    for (int i = 0; i < 5; ++i) targets.push_back(&add());
    for (Controller* c : targets) hold(*c);
    const std::vector<Controller*> gone = flood(targets);
    ASSERT_FALSE(gone.empty()) << "nothing closed for the total bound";
    for (Controller* c : gone) expectEveryWrittenByteThenTheEnd(c->pipe, c->early, c->expected);
}

// One controller may hold the whole linger table with pipes the server ended (here: handshakes of
// 0). A further close the server decides then takes the place of one that is silent and owes
// nothing, so its controller still gets the answer being written and can go on writing; while
// none may be given up, the table keeps its bound and the new close is at once.
struct LingerTableCase {
    const char* name;
    bool fillersSpeak;  // each filler sends a byte after its handshake of 0
};

class LingerTableTest : public ServerCloseTest, public ::testing::WithParamInterface<LingerTableCase> {};

TEST_P(LingerTableTest, FullTable) {
    // The fillers must still linger when the controller's close comes, however slow the machine.
    server->setLingerTimeForTests(std::chrono::minutes(5));
    Controller& c = add();
    const int before = handledLines();
    // Larger than the socket's buffers: the write is still under way when the close comes.
    ASSERT_TRUE(c.pipe.writeScrambled("20 1000000\n"));
    c.expected += answerTo(20, 1000000);
    ASSERT_TRUE(pollUntil([&] { return handledLines() == before + 1 && server->queuedTotal() == 0; }))
        << "the large answer was never written";

    std::vector<PipeController> fillers(IPCServer::kMaxLingering);
    for (PipeController& filler : fillers) {
        ASSERT_TRUE(filler.connect()) << filler.lastError();
        ASSERT_TRUE(filler.writeRaw(std::string(4, '\0') + (GetParam().fillersSpeak ? "x" : "")));
    }
    ASSERT_TRUE(pollUntil([&] { return server->lingeringConnections() == IPCServer::kMaxLingering; }))
        << "the fillers do not linger: " << server->lingeringConnections();

    ASSERT_TRUE(c.pipe.writeScrambled(std::string(IPCServer::kMaxLineLength + 1, 'x')));
    const bool wroteOn = c.pipe.writeScrambled(std::string(100 * 1000, 'y'));
    if (!GetParam().fillersSpeak) {
        EXPECT_TRUE(wroteOn) << "writes after the close fail: " << c.pipe.lastError();
        std::string got;
        ASSERT_TRUE(c.pipe.readToEnd(got, 20s)) << "no end within 20 s";
        EXPECT_EQ(got.size(), c.expected.size()) << "answers lost";
        EXPECT_TRUE(got == c.expected) << "the bytes read differ from what was queued";
        EXPECT_EQ(c.pipe.endError(), 0u) << "the pipe ended with an error, not an end of file";
        for (PipeController& filler : fillers) {
            // The one given up has its end already; the others linger until their own end of input.
            filler.shutdownWrite();
            EXPECT_TRUE(filler.waitClosed(20s)) << "a filler got no end";
            EXPECT_EQ(filler.endError(), 0u) << "a filler's pipe ended with an error, not an end of file";
        }
        return;
    }
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(ended.begin(), ended.end(), c.id) != ended.end();
    })) << "the server did not end the connection";
    // Reported once the close has run: the table is as it stays.
    EXPECT_EQ(server->lingeringConnections(), IPCServer::kMaxLingering);
    for (PipeController& filler : fillers) EXPECT_TRUE(filler.writeRaw("z")) << "a filler was given up";
    EXPECT_TRUE(c.pipe.waitClosed(20s)) << "no end within 20 s";
}

INSTANTIATE_TEST_SUITE_P(Cases, LingerTableTest,
                         ::testing::Values(LingerTableCase{"silent_fillers_give_way", false},
                                           LingerTableCase{"fillers_that_speak_keep_their_place", true}),
                         [](const ::testing::TestParamInfo<LingerTableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ServerCloseTest, Stop) {
    Controller& c = add();
    hold(c);
    server->stop();
    expectEveryWrittenByteThenTheEnd(c.pipe, c.early, c.expected);
}

}  // namespace
