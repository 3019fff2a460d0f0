// The pipe transport with real controllers on the real (stand-in) pipe: handshake, framing, ids,
// the write queue, the bounds and the "first instance" rule.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ipc_server.h"
#include "pipe_controller.h"
#include "pipe_name.h"
#include "plugin_state.h"
#include "test_home.h"

namespace {

using control::IPCServer;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using namespace std::chrono_literals;

// Records what the transport reports through its three callbacks.
struct Recorder {
    // Guards all three vectors below, and the callbacks notify `cv` after each change, so a waiter
    // wakes for every new line, connect or disconnect.
    std::mutex mutex;
    std::condition_variable cv;
    // Every delivered line with the id of the connection it came on, in the order the callbacks
    // ran.
    std::vector<std::pair<uint32_t, std::string>> lines;
    std::vector<uint32_t> connects;
    std::vector<uint32_t> disconnects;

    // The predicate runs with `mutex` held, so it may read the vectors directly but must not call
    // linesOf or connectCount, which would lock the same mutex a second time.
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 10s) {
        return control_test::waitUntil(mutex, cv, ready, timeout);
    }
    // Returns a copy of one connection's lines in arrival order; an id that sent nothing gives an
    // empty vector.
    std::vector<std::string> linesOf(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        return linesOfLocked(id);
    }
    // For wait predicates, which run with the mutex held.
    std::vector<std::string> linesOfLocked(uint32_t id) {
        std::vector<std::string> out;
        for (auto& entry : lines)
            if (entry.first == id) out.push_back(entry.second);
        return out;
    }
    // Taken before a handshake, this count lets a later wait spot the one new connect even when
    // earlier controllers already connected.
    std::size_t connectCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return connects.size();
    }
};

// A server whose three callbacks feed the recorder.
std::shared_ptr<IPCServer> recordingServer(Recorder& recorder) {
    // The callbacks hold a reference to `recorder`, so the recorder must outlive the server and
    // every callback it can still run.
    return std::make_shared<IPCServer>(
        [&recorder](const StringRef& line, uint32_t id) {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.lines.emplace_back(id, line.str());
            recorder.cv.notify_all();
        },
        [&recorder](uint32_t id) {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.connects.push_back(id);
            recorder.cv.notify_all();
            // The connect callback returns true for every id.
            return true;
        },
        [&recorder](uint32_t id) {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.disconnects.push_back(id);
            recorder.cv.notify_all();
        });
}

// The fixture's members are built in order `home`, `recorder`, `server` and destroyed the other
// way round: HOME is set before any server exists, and the server goes before the recorder its
// callbacks write to.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = recordingServer(recorder);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        // The check keeps TearDown from dereferencing a null pointer.
        if (server) server->stop();
    }

    // A controller that has passed the handshake and been reported as connected.
    PipeController connected(uint32_t number = 0x1234) {
        // The helper uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and
        // this helper returns a value; a failure still marks the test as failed.
        PipeController controller;
        EXPECT_TRUE(controller.connect()) << controller.lastError();
        // Counting before the handshake ties the wait to this controller's connect rather than to
        // an earlier one.
        const std::size_t before = recorder.connectCount();
        EXPECT_TRUE(controller.handshake(number));
        EXPECT_TRUE(recorder.waitFor([&] { return recorder.connects.size() > before; })) << "no connect";
        return controller;
    }

    control_test::TestHome home;
    Recorder recorder;
    std::shared_ptr<IPCServer> server;
};

TEST_F(TransportTest, ZeroHandshakeClosesWithoutConnect) {
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    // Four zero bytes make a complete handshake whose number is zero.
    ASSERT_TRUE(controller.writeRaw(std::string(4, '\0')));
    EXPECT_TRUE(controller.waitClosed()) << "pipe not closed after a zero handshake";
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.disconnects.empty(); }));
    EXPECT_TRUE(recorder.connects.empty());
    // Id 1 was given to this pipe when it was accepted; after the close it no longer takes
    // messages.
    EXPECT_FALSE(server->send("late", 1));
}

TEST_F(TransportTest, EndOfStreamBeforeFourBytes) {
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    // Two of the four handshake bytes, then end of stream: the server must report a disconnect for
    // a connection that never connected.
    ASSERT_TRUE(controller.writeRaw("\x01\x02", 2));
    controller.close();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.disconnects.empty(); }));
    EXPECT_TRUE(recorder.connects.empty());
}

TEST_F(TransportTest, HandshakeAndFirstLineInOneWrite) {
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    const auto handshake = voxmere_control::encodeHandshake(0xCAFE);
    // The keystream is seeded with the same number as the handshake, so the scrambled line is what
    // a controller that passed this handshake would send.
    voxmere_control::Keystream stream(0xCAFE);
    std::string line = "hello world\n";
    stream.apply(&line[0], line.size());
    // Handshake and first line in one write check that bytes after the fourth are kept as line
    // data and not dropped along with the handshake.
    ASSERT_TRUE(controller.writeRaw(std::string(handshake.begin(), handshake.end()) + line));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    EXPECT_EQ(recorder.lines.at(0).second, "hello world");
}

TEST_F(TransportTest, HandshakeInOneByteWrites) {
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    const auto handshake = voxmere_control::encodeHandshake(0x01020304);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(controller.writeRaw(&handshake[i], 1));
    // The bounded wait is expected to time out: three of four bytes must not yet count as a
    // handshake.
    EXPECT_FALSE(recorder.waitFor([&] { return !recorder.connects.empty(); }, 100ms)) << "connected early";
    ASSERT_TRUE(controller.writeRaw(&handshake[3], 1));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.connects.empty(); }));
    // handshake() was not used here, so the controller's keystream is seeded by hand with the
    // number that was written, and its lines are scrambled as the server expects.
    controller.seed(0x01020304);
    ASSERT_TRUE(controller.writeLine("abc"));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    EXPECT_EQ(recorder.lines.at(0).second, "abc");
}

struct FramingCase {
    const char* name;
    // Unlike writeLine, these bytes get no line end added, so each case spells out its own
    // endings.
    std::vector<std::string> writes;  // each sent (scrambled) as one write
    std::vector<std::string> lines;   // what must arrive
};

class FramingTest : public TransportTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, LinesArriveAsSent) {
    PipeController controller = connected();
    for (const std::string& bytes : GetParam().writes) ASSERT_TRUE(controller.writeScrambled(bytes));
    // A marker line behind the case shows that everything before it has been taken apart.
    ASSERT_TRUE(controller.writeLine("END"));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty() && recorder.lines.back().second == "END"; }));
    // The controller is the first connection of the fixture, so its id is 1; the "END" marker is
    // removed before comparing.
    std::vector<std::string> got = recorder.linesOf(1);
    got.pop_back();
    EXPECT_EQ(got, GetParam().lines);
}

// Each case's `name` becomes the test's suffix, as in
// Cases/FramingTest.LinesArriveAsSent/lone_cr_ends_nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    ::testing::Values(FramingCase{"crlf", {"abc\r\n"}, {"abc"}}, FramingCase{"lf", {"abc\n"}, {"abc"}},
                      FramingCase{"nul", {std::string("a\0bc\n", 5)}, {"abc"}},
                      FramingCase{"second_lf_delivers_nothing", {"abc\n\n"}, {"abc"}},
                      FramingCase{"empty_lines", {"\n\r\n\n"}, {}},
                      FramingCase{"lone_cr_ends_nothing", {"abc\rdef\n"}, {"abcdef"}},
                      FramingCase{"split_across_writes", {"ab", "c\nde", "f\n"}, {"abc", "def"}},
                      FramingCase{"many_in_one_write", {"one\ntwo\r\nthree\n"}, {"one", "two", "three"}},
                      FramingCase{"blanks_are_a_line", {"  \n"}, {"  "}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, CrAloneDeliversNothingYet) {
    PipeController controller = connected();
    ASSERT_TRUE(controller.writeScrambled("abc\r"));
    // Within 100 ms nothing may arrive: a trailing CR alone does not end the line.
    EXPECT_FALSE(recorder.waitFor([&] { return !recorder.lines.empty(); }, 100ms));
    ASSERT_TRUE(controller.writeScrambled("\n"));
    // The line feed comes in a later write and completes the line; the CR is not part of it.
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    EXPECT_EQ(recorder.lines.at(0).second, "abc");
}

TEST_F(TransportTest, LineAtTheCapArrivesOneByteMoreCloses) {
    PipeController first = connected();
    // A line of exactly kMaxLineLength bytes is the longest the test expects to be delivered.
    const std::string atCap(IPCServer::kMaxLineLength, 'x');
    ASSERT_TRUE(first.writeLine(atCap));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    EXPECT_EQ(recorder.lines.at(0).second.size(), IPCServer::kMaxLineLength);

    PipeController second = connected(77);
    // The extra byte and the missing line end make the server's buffer exceed the cap before any
    // line can end.
    ASSERT_TRUE(second.writeScrambled(atCap + "y"));
    EXPECT_TRUE(second.waitClosed()) << "an over-long line must close the connection";
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.disconnects.size() == 1; }));
    // The over-long bytes never reach the line callback.
    EXPECT_EQ(recorder.lines.size(), 1u);
    // The first connection is untouched.
    ASSERT_TRUE(first.writeLine("still here"));
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.lines.size() == 2; }));
}

TEST_F(TransportTest, SixControllersGetIdsOneToSix) {
    std::vector<PipeController> controllers;
    for (int i = 0; i < 6; ++i) controllers.push_back(connected(100 + i));
    // Ids are handed out in order of acceptance starting at 1.
    EXPECT_EQ(recorder.connects, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(controllers[i].writeLine("from " + std::to_string(i + 1)));
    for (uint32_t id = 1; id <= 6; ++id) {
        // linesOfLocked inside the predicate, because waitFor already holds the mutex; linesOf
        // afterwards, once the mutex is released.
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.linesOfLocked(id).size() == 1; })) << id;
        EXPECT_EQ(recorder.linesOf(id).at(0), "from " + std::to_string(id));
    }
}

TEST_F(TransportTest, MessageBeforeHandshakeGoesOutAfterIt) {
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    // The id exists once the pipe is accepted, before the handshake.
    ASSERT_TRUE(pollUntil([&] { return server->send("early bird", 1); })) << "connection never accepted";
    // Nothing may reach the controller before the handshake, though the message is already queued.
    EXPECT_TRUE(controller.staysSilent(50ms));
    ASSERT_TRUE(controller.handshake(0xBEEF));
    std::string line;
    // The queued message comes out first once the handshake is done, and a later send follows it.
    ASSERT_EQ(controller.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "early bird");
    ASSERT_TRUE(server->send("second", 1));
    ASSERT_EQ(controller.readLine(line), ReadStatus::Line);
    EXPECT_EQ(line, "second");
}

TEST_F(TransportTest, SilentControllerDoesNotBlockOthers) {
    PipeController silent;
    ASSERT_TRUE(silent.connect()) << silent.lastError();
    PipeController other = connected();
    ASSERT_TRUE(other.writeLine("ping"));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    // The silent controller was accepted first and took id 1, so ids are given at accept, not at
    // handshake.
    EXPECT_EQ(recorder.lines.at(0).first, 2u);
    EXPECT_TRUE(silent.staysSilent(50ms)) << "a controller without handshake stays open";
}

TEST_F(TransportTest, ServerCloseEndsThePipeAndReportsOnce) {
    PipeController controller = connected();
    server->close(1);
    EXPECT_TRUE(controller.waitClosed());
    // The second close names an id that is no longer known; the disconnect list must still hold
    // only one entry.
    server->close(1);  // unknown by now: nothing happens
    EXPECT_EQ(recorder.disconnects, std::vector<uint32_t>{1});
    EXPECT_FALSE(server->send("gone", 1));
}

TEST_F(TransportTest, ControllerClosingFreesItsId) {
    PipeController controller = connected();
    controller.close();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.disconnects.size() == 1; }));
    EXPECT_FALSE(server->send("gone", 1));
    PipeController next = connected();
    // A new controller gets id 2, not the freed 1.
    EXPECT_EQ(recorder.connects.back(), 2u);  // ids are not reused
}

TEST_F(TransportTest, ControllerThatStopsReadingIsClosed) {
    PipeController controller = connected();
    // Up to 64 sends of 1 MiB each, 64 MiB in all, go to a controller that never reads.
    const std::string message(1024 * 1024, 'm');
    // The pipe buffers take a little; the queue takes 16 MiB; beyond that the connection ends.
    bool closed = false;
    for (int i = 0; i < 64 && !closed; ++i) {
        // send returns false once the connection has been closed for its queue bound; the loop
        // stops there.
        closed = !server->send(message, 1);
    }
    EXPECT_TRUE(closed) << "the write queue grew without bound";
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.disconnects.size() == 1; }));
    // A longer bound than the default is allowed here.
    EXPECT_TRUE(controller.waitClosed(20s));
}

TEST_F(TransportTest, AllQueuesTogetherStayWithinTheirBound) {
    // Controllers that never read, each sent the same in turn: the total bound is reached while
    // every queue is far below its own bound, so whatever is closed was closed for the total.
    const int kControllers = 12;
    std::vector<PipeController> controllers;
    // Each controller's handshake number is its index plus one, matching the ids the server gives
    // them.
    for (int i = 0; i < kControllers; ++i) controllers.push_back(connected(static_cast<uint32_t>(i + 1)));
    const std::string message(512 * 1024, 'm');
    std::size_t sentEach = 0;
    auto anyClosed = [&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return !recorder.disconnects.empty();
    };
    // Each round sends one message to each controller; the loop ends at the first disconnect or
    // once a single queue would have reached its own bound.
    while (!anyClosed() && sentEach < IPCServer::kMaxQueuedBytes) {
        for (uint32_t id = 1; id <= kControllers; ++id) {
            server->send(message, id);
            // The total is checked after every single send, not just once per round.
            ASSERT_LE(server->queuedTotal(), static_cast<int64_t>(IPCServer::kMaxTotalQueuedBytes)) << "after a send the total is within its bound";
        }
        // Each message is counted with two bytes beyond its text.
        sentEach += message.size() + 2;
    }
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.disconnects.empty(); })) << "nothing closed for the total bound";
    EXPECT_LT(sentEach, IPCServer::kMaxQueuedBytes) << "closed by its own bound, not the total's";
    // Destroying the controllers ends their pipes; every connection must then be reported gone and
    // the total fall back to zero.
    controllers.clear();
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.disconnects.size() == static_cast<std::size_t>(kControllers); }))
        << "not every connection ended";
    EXPECT_TRUE(pollUntil([&] { return server->queuedTotal() == 0; }, 10s)) << "queued bytes left: " << server->queuedTotal();
}

TEST_F(TransportTest, ManyThreadsSendingKeepEveryLineWholeAndInOrder) {
    PipeController controller = connected();
    // 8 threads of 1500 lines each give 12000 lines, all read here by the one controller.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The padding length 40 + t differs per thread, so a line spliced from two sends
                // shows up as wrong padding.
                server->send("t" + std::to_string(t) + " " + std::to_string(i) + " " + std::string(40 + t, 'p'), 1);
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    std::string line;
    int received = 0;
    for (; received < kThreads * kPerThread; ++received) {
        ASSERT_EQ(controller.readLine(line), ReadStatus::Line) << "after " << received << " lines";
        int t = -1, i = -1;
        char padding[128] = {};
        // The longest padding is 47 bytes, well within the 127 the format allows for the 128-byte
        // buffer.
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d %127s", &t, &i, padding), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // Lines of different threads may interleave, but each thread's numbers must arrive in the
        // order it sent them.
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ASSERT_EQ(std::string(padding), std::string(40 + t, 'p')) << "line not whole: " << line;
        ++next[t];
    }
    // Joined only after all lines are read, since senders may block while the controller has not
    // yet read.
    for (auto& sender : senders) sender.join();
}

// The host's log, for the test that reads what the transport writes there.
std::mutex g_logMutex;
// Shared by the tests that install recordLogLine; guarded by g_logMutex because the transport
// writes from its own thread.
std::vector<std::string> g_log;

// Only the message is kept; the other arguments are ignored and every call reports ERR_OK.
HostErrorCode recordLogLine(const char* message, int32_t, const char*, uint64_t) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(message);
    return ERR_OK;
}

TEST_F(TransportTest, ListeningInstanceThatFailsToReopenIsRetriedAndLoggedOnce) {
    HostFunctionTable host{};
    host.writeLogLine = recordLogLine;
    control::setHostFunctions(host);
    // Every accepted controller's instance fails to reopen: without a retry none is left for the last.
    server->failNextInstances(IPCServer::kListeningInstances);
    std::vector<PipeController> controllers;
    for (int i = 0; i <= IPCServer::kListeningInstances; ++i)
        controllers.push_back(connected(static_cast<uint32_t>(i + 1)));
    // Every controller, the last included, must have connected.
    EXPECT_EQ(recorder.connectCount(), static_cast<std::size_t>(IPCServer::kListeningInstances + 1));
    // The host table is reset before the log is read, so no later transport line lands in g_log.
    control::setHostFunctions(HostFunctionTable{});
    std::lock_guard<std::mutex> lock(g_logMutex);
    // All the failed reopenings together leave one log line.
    EXPECT_EQ(g_log, std::vector<std::string>{"Failed to open a listening pipe instance, retrying"});
}

// The descriptor table of this process filled up to a lowered limit, with `free` places left.
class DescriptorTableFull {
public:
    // Only the soft limit is lowered, to at most 1024, so filling the table stays quick; it is
    // restored in the destructor.
    explicit DescriptorTableFull(int free) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // /dev/null is opened until open fails; if it failed for another reason than EMFILE the
        // table is not full and `full()` says so.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_fds.push_back(fd);
        m_full = errno == EMFILE;
        // Closes up to `free` descriptors again, leaving that many places in the table.
        for (int i = 0; i < free && !m_fds.empty(); ++i) {
            ::close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~DescriptorTableFull() {
        for (int fd : m_fds) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool full() const { return m_full; }

private:
    rlimit m_saved{};
    bool m_full = false;
    std::vector<int> m_fds;
};

TEST_F(TransportTest, FailedAcceptIsLoggedOnceAndRetried) {
    // The host's functions are set before the I/O thread starts, as the client does.
    server->stop();
    HostFunctionTable host{};
    host.writeLogLine = recordLogLine;
    control::setHostFunctions(host);
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        // Cleared so that only this start's log lines are counted.
        g_log.clear();
    }
    ASSERT_TRUE(server->start());
    PipeController controller;
    {
        // One place left, taken by the controller: the server cannot accept it.
        DescriptorTableFull table(1);
        ASSERT_TRUE(table.full()) << "the descriptor table did not fill";
        ASSERT_TRUE(controller.connect()) << controller.lastError();
        // The wait is inside the scope: the table must still be full when the failed accept is
        // logged.
        EXPECT_TRUE(pollUntil([&] {
            std::lock_guard<std::mutex> lock(g_logMutex);
            return !g_log.empty();
        })) << "the failed accept was not logged";
    }
    // With descriptors free again the retry accepts the waiting controller.
    ASSERT_TRUE(controller.handshake(0xFD));
    ASSERT_TRUE(controller.writeLine("served"));
    EXPECT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); })) << "the controller was never served";
    server->stop();
    control::setHostFunctions(HostFunctionTable{});
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Repeated failed accepts during one start give one log line.
    ASSERT_EQ(g_log.size(), 1u) << "one line per start";
    // rfind with position 0 checks that the line starts with the text.
    EXPECT_EQ(g_log[0].rfind("Failed to accept a pipe connection", 0), 0u) << g_log[0];
    // Cleared so a later test that reads g_log does not see this line.
    g_log.clear();
}

TEST_F(TransportTest, RestartsKeepFiveListeningInstances) {
    // Ten stop and start cycles on the same server object.
    for (int i = 0; i < 10; ++i) {
        server->stop();
        ASSERT_TRUE(server->start());
    }
    // The count holds both after the restarts and after a connection was accepted and served.
    EXPECT_EQ(server->listeningInstances(), IPCServer::kListeningInstances);
    PipeController controller = connected();
    ASSERT_TRUE(controller.writeLine("after restarts"));
    EXPECT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
    EXPECT_EQ(server->listeningInstances(), IPCServer::kListeningInstances);
}

TEST_F(TransportTest, SecondServerOnTheSameNameFails) {
    // Declared before `second`, so it outlives the server whose callbacks refer to it.
    Recorder other;
    auto second = recordingServer(other);
    // The fixture's server already holds the name, so this start fails.
    EXPECT_FALSE(second->start());
    // The first one still serves.
    PipeController controller = connected();
    ASSERT_TRUE(controller.writeLine("ok"));
    EXPECT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
}

TEST_F(TransportTest, StopThenStartAgain) {
    PipeController before = connected();
    server->stop();
    EXPECT_TRUE(before.waitClosed());
    // The old server is destroyed before the new one is built and started, on the same recorder.
    server.reset();
    server = recordingServer(recorder);
    ASSERT_TRUE(server->start());
    PipeController after = connected();
    ASSERT_TRUE(after.writeLine("again"));
    EXPECT_TRUE(recorder.waitFor([&] { return !recorder.lines.empty(); }));
}

// The POSIX stand-in for the pipe's access list and "first instance" rule.
// A Unix stream socket bound at path, standing for another program's (or a dead program's) socket.
int boundUnixSocket(const std::string& path) {
    // bind creates the socket file at `path`; closing the descriptor later leaves that file in
    // place.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

class PosixPipeTest : public ::testing::Test {
protected:
    std::string socketPath() {
        std::string path;
        // The default pipe name lies under this test's HOME, converted to a UTF-8 file path.
        control::wideToUtf8(PipeController::defaultPipeName(), path);
        return path;
    }
    control_test::TestHome home;
    Recorder recorder;
};

TEST_F(PosixPipeTest, DirectoryAndSocketAreTheUsersOnly) {
    const std::string path = socketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    // mkdir's mode is reduced by the umask, so chmod sets 0777 exactly.
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // a lax directory of our own is tightened
    auto server = recordingServer(recorder);
    ASSERT_TRUE(server->start());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Start leaves the directory at 0700 and the socket at 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server->stop();
    // After stop the socket file is gone from the path.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file stays behind after stop";
}

TEST_F(PosixPipeTest, StaleSocketFileIsReplaced) {
    const std::string path = socketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // A socket file whose server is gone.
    const int fd = boundUnixSocket(path);
    ASSERT_GE(fd, 0) << "cannot bind " << path;
    ::close(fd);

    auto server = recordingServer(recorder);
    // Start must replace the leftover file and then accept and connect a controller.
    ASSERT_TRUE(server->start());
    PipeController controller;
    ASSERT_TRUE(controller.connect()) << controller.lastError();
    ASSERT_TRUE(controller.handshake(5));
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.connects.size() == 1; }));
    server->stop();
}

TEST_F(PosixPipeTest, LiveListenerOfAnotherProgramMakesStartFail) {
    const std::string path = socketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const int fd = boundUnixSocket(path);
    ASSERT_GE(fd, 0) << "cannot bind " << path;
    // Listening makes the socket live, and start must fail instead of taking its place.
    ASSERT_EQ(::listen(fd, 4), 0);
    auto server = recordingServer(recorder);
    EXPECT_FALSE(server->start());
    ::close(fd);
    // The socket file stays after the descriptor is closed, since closing does not remove it.
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the live listener's socket must not be removed";
}

TEST_F(PosixPipeTest, FileThatIsNotASocketIsLeftAlone) {
    const std::string path = socketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    auto server = recordingServer(recorder);
    // A regular file at the path makes start fail, and the file is still a regular file
    // afterwards.
    EXPECT_FALSE(server->start());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(PosixPipeTest, PeerOfAnotherAccountIsRefused) {
    // Changing to another account needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another account";
    auto server = recordingServer(recorder);
    ASSERT_TRUE(server->start());
    const std::string path = socketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    // Open the way through the file system, so that only the peer check stands in between.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // The child connects under another account; its exit code reports how far it got.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        PipeController intruder;
        if (!intruder.connect(PipeController::defaultPipeName(), 5s)) ::_exit(11);
        intruder.handshake(9);
        intruder.writeLine("let me in");
        ::_exit(intruder.waitClosed(5s) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no account switch, 11: no connect, 12: not closed";
    // Our own controller is the first connection the server counts.
    PipeController own;
    ASSERT_TRUE(own.connect()) << own.lastError();
    ASSERT_TRUE(own.handshake(3));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.connects.empty(); }));
    // The intruder's handshake left no connect and its line no entry in the recorder.
    EXPECT_EQ(recorder.connects, std::vector<uint32_t>{1});
    EXPECT_TRUE(recorder.lines.empty());
    server->stop();
}

}  // namespace
