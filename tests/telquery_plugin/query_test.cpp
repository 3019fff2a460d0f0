// The connection manager over real loopback sockets, with a processor of the test's own that can
// run the housekeeping pass at the worst moment.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "clock.h"
#include "networking.h"
#include "query.h"
#include "tcp_client.h"

namespace {

void ignoreError(const std::string&) {}

// "quit" closes the way the real processor does; the loss of a connection runs a housekeeping
// pass two seconds later, which erases every entry marked removed.
class HousekeepingOnLoss : public SCBody {
public:
    Query* query = nullptr;
    std::atomic<int> passesOnLoss{0};

    void onPacket(QueryPacket* raw) override {
        std::unique_ptr<QueryPacket> packet(raw);
        if (packet->text == "quit") {
            query->sendErrorAndRemoveConnection(packet->clientId, std::string());
        } else if (packet->text == "dummy_connectionlost") {
            telquery_helpers::pinClock(telquery_helpers::nowSeconds() + 2);
            if (query->housekeeping())
                ++passesOnLoss;
        }
    }
};

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        telquery_helpers::pinClock(telquery_helpers::nowSeconds());
        telquery_helpers::setListenPort(0);
        query.reset(new Query(&body, &ignoreError));
        body.query = query.get();
        ASSERT_EQ(query->startListening({"127.0.0.1"}), 0u);
        port = telquery_helpers::lastBoundPort();
    }
    void TearDown() override {
        query.reset();
        telquery_helpers::releaseClock();
    }

    HousekeepingOnLoss body;
    std::unique_ptr<Query> query;
    uint16_t port = 0;
};

TEST_F(QueryTest, FinalLineAndCloseSurviveAHousekeepingPassRightAfterTheLoss) {
    struct Case {
        const char* what;
        std::string input;
        uint32_t code;
    };
    const Case cases[] = {
        {"quit", "quit\nnever handled\n", 0},
        {"input over the limit without a line feed", std::string(Query::kMaxPendingInput + 10, 'a'), 1538},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int passesBefore = body.passesOnLoss.load();
        TcpClient client;
        ASSERT_TRUE(client.connect(port));
        ASSERT_EQ(client.read(TcpClient::greeting().size()), TcpClient::greeting());
        client.send(c.input);  // the over-limit close may come before all of it is read
        bool closed = false;
        EXPECT_EQ(client.readToClose(closed, std::chrono::seconds(10)), Query::errorLine(c.code, std::string()));
        EXPECT_TRUE(closed) << "the connection stayed open";
        EXPECT_EQ(body.passesOnLoss.load(), passesBefore + 1) << "the pass did not run inside the loss";
        EXPECT_EQ(query->clientCount(), 0u);
    }
}

}  // namespace
