// Connection admission over real controllers: the limit of 201, lines and sends only for admitted
// connections, broadcasts to all of them.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipe_controller.h"
#include "query.h"
#include "test_home.h"

namespace {

using control::Query;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using namespace std::chrono_literals;

// Each test runs against one started Query. The line callback records each (id, line) under the
// mutex and wakes cv, so a test can wait for delivered lines. home is declared before query, so it
// is built first and outlives it.
class AdmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        query.setLineCallback([this](const StringRef& line, uint32_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(id, line.str());
            cv.notify_all();
        });
        ASSERT_TRUE(query.start());
    }

    // Returns a controller that has connected, passed the handshake with the id it expects, and is
    // seen as admitted by the query. Admission is polled because it shows on the query's side only
    // after the handshake returns. Failures use EXPECT, since fatal assertions need a void
    // function.
    PipeController admitted(uint32_t expectedId) {
        PipeController controller;
        EXPECT_TRUE(controller.connect()) << controller.lastError();
        EXPECT_TRUE(controller.handshake(expectedId));
        EXPECT_TRUE(pollUntil([&] { return query.isAdmitted(expectedId); })) << "id " << expectedId << " not admitted";
        return controller;
    }

    control_test::TestHome home;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> lines;
    Query query;
};

TEST_F(AdmissionTest, TwoHundredOneAdmittedTheNextClosedUntilAPlaceFrees) {
    std::vector<PipeController> controllers;
    // Ids follow the order of connection, so ids 1 to 201 fill every place; the vector keeps these
    // controllers for the whole test.
    for (uint32_t id = 1; id <= 201; ++id) controllers.push_back(admitted(id));
    ASSERT_EQ(query.admittedCount(), 201u);

    PipeController refused;
    ASSERT_TRUE(refused.connect()) << refused.lastError();
    ASSERT_TRUE(refused.handshake(202));
    // The plug-in may close the refused pipe before this write arrives, so the write may fail.
    (void)refused.writeLine("ignored");
    std::string line;
    // Closed rather than Line: a refused connection gets no reply at all, and its id is never
    // admitted.
    EXPECT_EQ(refused.readLine(line), ReadStatus::Closed) << "the 202nd must be closed without a word";
    EXPECT_FALSE(query.isAdmitted(202));

    // One of the 201 leaves; the next controller takes its place.
    controllers[10].close();
    // Waiting for the count to reach 200 makes sure the place is free before the next connection
    // arrives.
    ASSERT_TRUE(pollUntil([&] { return query.admittedCount() == 200; }));
    // The refused connection used id 202, so the next one is 203.
    PipeController next = admitted(203);
    EXPECT_EQ(query.admittedCount(), 201u);
    query.sendTo("welcome", 203);
    ASSERT_EQ(next.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "welcome");

    ASSERT_TRUE(next.writeLine("hello"));
    std::unique_lock<std::mutex> lock(mutex);
    // Waits up to 10 s for a line, then checks that none came from 202 and that the last one is
    // from 203.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !lines.empty(); }));
    for (auto& entry : lines) EXPECT_NE(entry.first, 202u) << "a refused connection's line was passed on";
    EXPECT_EQ(lines.back(), (std::pair<uint32_t, std::string>(203, "hello")));
}

TEST_F(AdmissionTest, BroadcastReachesEveryAdmittedControllerInOrder) {
    std::vector<PipeController> controllers;
    for (uint32_t id = 1; id <= 3; ++id) controllers.push_back(admitted(id));
    // Each controller must read both lines, in the order they were sent.
    query.broadcast("first");
    query.broadcast("second");
    for (auto& controller : controllers) {
        std::string line;
        ASSERT_EQ(controller.readLine(line), ReadStatus::Line);
        EXPECT_EQ(line, "first");
        ASSERT_EQ(controller.readLine(line), ReadStatus::Line);
        EXPECT_EQ(line, "second");
    }
}

TEST_F(AdmissionTest, NothingReachesConnectionsThatAreNotAdmitted) {
    query.broadcast("nobody listens");  // no controller at all: goes nowhere
    PipeController waiting;
    ASSERT_TRUE(waiting.connect()) << waiting.lastError();
    PipeController admittedOne = admitted(2);
    // Id 1 is accepted but has no handshake yet, so it is not admitted.
    query.sendTo("not for you", 1);
    query.broadcast("all");
    query.sendTo("unknown", 99);
    std::string line;
    ASSERT_EQ(admittedOne.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "all");
    ASSERT_TRUE(waiting.handshake(1));
    ASSERT_TRUE(pollUntil([&] { return query.isAdmitted(1); }));
    query.sendTo("now", 1);
    ASSERT_EQ(waiting.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "now") << "a message for a connection that was not admitted was sent";
}

TEST_F(AdmissionTest, LinesOfEndedConnectionsAndRepliesToThemAreDropped) {
    PipeController controller = admitted(1);
    ASSERT_TRUE(controller.writeLine("one"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for the line makes sure it was passed on while the connection was still
        // admitted.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return lines.size() == 1; }));
    }
    controller.close();
    ASSERT_TRUE(pollUntil([&] { return !query.isAdmitted(1); }));
    query.sendTo("too late", 1);  // dropped silently
    // Id 2 is the next connection; its message arriving shows that delivery goes on after a
    // dropped send.
    PipeController other = admitted(2);
    query.sendTo("fine", 2);
    std::string line;
    ASSERT_EQ(other.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "fine");
}

}  // namespace
