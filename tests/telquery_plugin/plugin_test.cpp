// The query plug-in loaded into the stand-in voice client, driven by real TCP clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "plugin_fixture.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;
using voice_host::slot::writeLogLine;

class TelqueryPlugin : public TelqueryFixture {
protected:
    void SetUp() override {
        TelqueryFixture::SetUp();
        start();
    }

    // True when a log line with this text and level was written on channel "Query".
    bool logged(const std::string& text, int level) {
        for (const auto& call : host->calls(writeLogLine))
            if (call.arg("message") == text && call.arg("level") == std::to_string(level) &&
                call.arg("channel") == std::string("Query"))
                return true;
        return false;
    }
};

TEST_F(TelqueryPlugin, FirstStartWritesSettingsAndGreetsWithBannerAndSelection) {
    EXPECT_TRUE(std::regex_match(apiKey, std::regex("([0-9A-Z]{4}-){5}[0-9A-Z]{4}"))) << apiKey;
    EXPECT_EQ(iniValue("open_remote"), "false");
    EXPECT_EQ(iniValue("logging_enabled"), "false");
    struct stat info {};
    ASSERT_EQ(::stat(iniPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the key file is for its owner only";
    EXPECT_TRUE(logged("listening on 127.0.0.1:" + std::to_string(port), 4));
    TcpClient client;
    connect(client);  // exact banner, welcome and "selected schandlerid=1"
}

TEST_F(TelqueryPlugin, AuthenticationGatesEveryOtherCommand) {
    TcpClient client;
    connect(client);
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any"), errorLine(1796));
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(1796));
    EXPECT_EQ(ask(client, "someunknowncommand a=1"), errorLine(1796));
    EXPECT_EQ(ask(client, "Auth apikey=" + apiKey), errorLine(1796));  // not the table's word: forwarded
    // The manager's own lines are open: the selection is set back without the key.
    EXPECT_EQ(ask(client, "dummy_connectionestablished"), "selected schandlerid=1");
    EXPECT_EQ(ask(client, "auth"), errorLine(1539));
    EXPECT_EQ(ask(client, "auth apikey="), errorLine(1538));
    EXPECT_EQ(ask(client, "auth apikey=" + apiKey.substr(0, 28)), errorLine(1538));
    EXPECT_EQ(ask(client, "auth apikey=" + apiKey), errorLine(0));
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any"), errorLine(0));
    // A wrong key takes the authentication away again.
    EXPECT_EQ(ask(client, "auth apikey=wrong"), errorLine(1538));
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(1796));
    // Blank lines and a line of separators get no answer at all.
    EXPECT_EQ(ask(client, " \n|||\nauth apikey=" + apiKey), errorLine(0));
}

TEST_F(TelqueryPlugin, RegistrationResults) {
    TcpClient client;
    connect(client);
    authenticate(client);
    struct Case {
        const char* line;
        unsigned code;
    } cases[] = {
        {"clientnotifyregister event=any", 1539},
        {"clientnotifyregister schandlerid= event=any", 1540},
        {"clientnotifyregister schandlerid=abc event=any", 1540},
        {"clientnotifyregister schandlerid=1", 1539},
        {"clientnotifyregister schandlerid=1 event=notifytalkstatuschange", 0},
        {"clientnotifyregister schandlerid=0 event=", 0},
        {"clientnotifyunregister", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(client, c.line), errorLine(c.code)) << c.line;
    // Nothing to change: no line at all, so the next answer is the next command's.
    EXPECT_EQ(ask(client, "clientnotifyunregister\nclientnotifyregister schandlerid=0 event=any"), errorLine(0));
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any\nauth"), errorLine(1539));
    // A client that drops its own state gets 1794 (logged) until it is re-established.
    EXPECT_EQ(ask(client, "dummy_connectionlost\nclientnotifyregister schandlerid=0 event=any"), errorLine(1794));
    EXPECT_TRUE(logged("Could not find matching query connection.", 2));
    EXPECT_EQ(ask(client, "clientnotifyunregister"), errorLine(1794));
    EXPECT_TRUE(logged("Could not find matching query connection..", 2));
    EXPECT_EQ(ask(client, "dummy_connectionestablished"), "selected schandlerid=1");
    EXPECT_EQ(ask(client, "clientnotifyregister schandlerid=0 event=any"), errorLine(0));
}

TEST_F(TelqueryPlugin, NotificationsReachMatchingAuthenticatedClientsOnly) {
    auto talk = exportOf<void(uint64_t, int, int, uint32_t)>("vxmplugin_onTalkStatusChangeEvent");
    auto status = exportOf<void(uint64_t, int, unsigned)>("vxmplugin_onConnectStatusChangeEvent");
    auto incoming = exportOf<void(uint64_t, const char*)>("vxmplugin_onIncomingTelqueryEvent");
    auto current = exportOf<void(uint64_t)>("vxmplugin_currentServerConnectionChanged");
    TcpClient anyConn, oneConn, other, unauth;
    for (TcpClient* c : {&anyConn, &oneConn, &other, &unauth}) {
        connect(*c);
        authenticate(*c);
    }
    EXPECT_EQ(ask(anyConn, "clientnotifyregister schandlerid=0 event=notifytalkstatuschange"), errorLine(0));
    EXPECT_EQ(ask(oneConn, "clientnotifyregister schandlerid=1 event=any"), errorLine(0));
    EXPECT_EQ(ask(other, "clientnotifyregister schandlerid=2 event=any"), errorLine(0));
    EXPECT_EQ(ask(unauth, "clientnotifyregister schandlerid=0 event=any"), errorLine(0));
    EXPECT_EQ(ask(unauth, "auth apikey=no"), errorLine(1538));

    talk(1, -1, 0, 0x10005);
    const std::string talkLine = "notifytalkstatuschange schandlerid=1 status=65535 isreceivedwhisper=0 clid=5";
    EXPECT_EQ(anyConn.readLine(), talkLine);
    EXPECT_EQ(oneConn.readLine(), talkLine);
    talk(2, 1, 1, 7);
    EXPECT_EQ(anyConn.readLine(), "notifytalkstatuschange schandlerid=2 status=1 isreceivedwhisper=1 clid=7");
    EXPECT_EQ(other.readLine(), "notifytalkstatuschange schandlerid=2 status=1 isreceivedwhisper=1 clid=7");
    status(1, 5, 65537);
    EXPECT_EQ(oneConn.readLine(), "notifyconnectstatuschange schandlerid=1 status=invalid error=1");
    incoming(1, "notifyclientpoke clid=5 msg=hi");
    EXPECT_EQ(oneConn.readLine(), "notifyclientpoke schandlerid=1 clid=5 msg=hi");
    // Malformed or one-token notifications reach nobody.
    incoming(1, nullptr);
    incoming(1, "");
    current(1);
    EXPECT_EQ(oneConn.readLine(), "notifycurrentserverconnectionchanged schandlerid=1");
    incoming(2, "notifyfoo");
    EXPECT_EQ(other.readLine(), "notifyfoo schandlerid=2");
    status(2, 4, 0);
    EXPECT_EQ(other.readLine(), "notifyconnectstatuschange schandlerid=2 status=connection_established error=0");
    // The unauthenticated client got none of it: its next line is its own answer.
    EXPECT_EQ(ask(unauth, "auth"), errorLine(1539));
    EXPECT_EQ(ask(anyConn, "auth"), errorLine(1539));
}

TEST_F(TelqueryPlugin, ServerAnswersGoToTheAskingClientOnly) {
    auto error =
        exportOf<int(uint64_t, const char*, unsigned, const char*, const char*)>("vxmplugin_onServerErrorEvent");
    auto permission =
        exportOf<int(uint64_t, const char*, unsigned, const char*, unsigned)>("vxmplugin_onServerPermissionErrorEvent");
    TcpClient asking, bystander;
    connect(asking);
    const uint32_t id = newestClientId();
    connect(bystander);
    authenticate(asking);
    authenticate(bystander);
    const std::string prefix = "rc" + plugin->id() + "_";

    struct Case {
        std::string code;
        int result;
        bool delivered;
    } cases[] = {
        {prefix + std::to_string(id), 1, true},
        {prefix + "00" + std::to_string(id), 1, true},
        {prefix, 0, false},
        {"Q" + prefix.substr(1) + std::to_string(id), 0, false},
        {prefix + " " + std::to_string(id), 1, false},
        {prefix + std::to_string(id) + "x", 1, false},
        {prefix + "9999999999", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error(1, "", 1538, c.code.c_str(), "a b"), c.result) << c.code;
        if (c.delivered) {
            EXPECT_EQ(asking.readLine(), errorLine(1538) + " extra_msg=a\\sb") << c.code;
        }
    }
    EXPECT_EQ(error(1, "", 1538, nullptr, ""), 0);
    EXPECT_EQ(error(1, "", 4, (prefix + std::to_string(id)).c_str(), ""), 1);
    EXPECT_EQ(permission(1, "denied", 2568, (prefix + std::to_string(id)).c_str(), 65536), 1);
    EXPECT_EQ(asking.readLine(), errorLine(2568));
    EXPECT_EQ(permission(1, "denied", 2568, (prefix + std::to_string(id)).c_str(), 65537), 1);
    EXPECT_EQ(asking.readLine(), errorLine(2568) + " failed_permid=1");
    EXPECT_EQ(error(1, "", 0, (prefix + std::to_string(id)).c_str(), nullptr), 1);
    EXPECT_EQ(asking.readLine(), errorLine(0));
    // Neither the answers nor code 4 reached the other client, nor the asking one twice.
    EXPECT_EQ(ask(bystander, "auth"), errorLine(1539));
    EXPECT_EQ(ask(asking, "auth"), errorLine(1539));
}

TEST_F(TelqueryPlugin, FramingOfReceivedBytes) {
    auto receive = plugin->function<void(uint32_t, const char*, int32_t)>("telquery_test_receive");
    ASSERT_NE(receive, nullptr);
    TcpClient client;
    connect(client);
    const uint32_t id = newestClientId();
    auto chunk = [&](const std::string& bytes) { receive(id, bytes.data(), static_cast<int32_t>(bytes.size())); };
    const std::string auth = "auth apikey=" + apiKey;
    // Over the wire: CR anywhere is dropped, CR LF ends a line like LF, empty lines are skipped,
    // two lines in one send are two lines.
    EXPECT_EQ(ask(client, "au\rth apikey=" + apiKey + "\r"), errorLine(0));
    ASSERT_TRUE(client.send("auth\n\n\r\nauth apikey=x\n"));
    EXPECT_EQ(client.readLine(), errorLine(1539));
    EXPECT_EQ(client.readLine(), errorLine(1538));
    // Chunk by chunk: a line split over two chunks is one line.
    chunk("au");
    chunk("th\n");
    EXPECT_EQ(client.readLine(), errorLine(1539));
    // A chunk holding a NUL is dropped whole; what was pending before it stays.
    chunk(auth);
    chunk(std::string("x\0\n", 3));
    chunk("\n");
    EXPECT_EQ(client.readLine(), errorLine(0));
    // Telnet negotiation (0xFF and two bytes) is removed; an option with a NUL drops its chunk.
    chunk("\xFF\xFB\x01" + auth + "\n");
    EXPECT_EQ(client.readLine(), errorLine(0));
    chunk(
        std::string("\xFF\xFD\x00"
                    "auth\n",
                    8));
    chunk("auth apikey=x\xFF\n\n");  // 0xFF at the end takes the LF after it along
    chunk("\n");
    EXPECT_EQ(client.readLine(), errorLine(1538));
    // A telnet interrupt sends urgent data: it is read inline, and the connection goes on.
    ASSERT_EQ(::send(client.fd(), "\xFF\xF4\xFF", 3, 0), 3);
    ASSERT_EQ(::send(client.fd(), "\xF2", 1, MSG_OOB), 1);
    ASSERT_TRUE(client.send("\n" + auth + "\n"));
    EXPECT_NE(client.readUntil(errorLine(0) + "\n\r"), "")
        << "connection stalled after urgent data: " << client.buffered();
}

TEST_F(TelqueryPlugin, QuitSendsTheFinalLineWithoutLineEndAndNothingAfterIt) {
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    TcpClient client;
    connect(client);
    const size_t count = clientCount();
    ASSERT_TRUE(client.send("quit\nauth\nauth\n"));
    bool closed = false;
    EXPECT_EQ(client.readToClose(closed), errorLine(0));
    EXPECT_TRUE(closed);
    // Its place is free a second later, not only after the idle time-out.
    pinClock(t0 + 1);
    ASSERT_TRUE(runHousekeeping());
    EXPECT_EQ(clientCount(), count - 1);
}

TEST_F(TelqueryPlugin, InputWithoutLineFeedIsBounded) {
    TcpClient client;
    connect(client);
    std::string junk(1024 * 1024 + 10, 'a');
    client.send(junk);  // the plug-in may close before it has read all of it
    bool closed = false;
    EXPECT_EQ(client.readToClose(closed, Seconds(10)), errorLine(1538));
    EXPECT_TRUE(closed);
}

TEST_F(TelqueryPlugin, At201ConnectionsTheNextIsRefusedUntilAPlaceIsFree) {
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 201; ++i) {
        clients.emplace_back(new TcpClient);
        connect(*clients.back());
        if (HasFatalFailure()) return;
    }
    TcpClient refused;
    ASSERT_TRUE(refused.connect(port));
    bool closed = false;
    EXPECT_EQ(refused.readToClose(closed), TcpClient::greeting() + errorLine(515));
    EXPECT_TRUE(closed);
    // One leaves: its place is free once housekeeping erased it (a second or two).
    clients.front()->close();
    auto deadline = std::chrono::steady_clock::now() + Seconds(10);
    bool admitted = false;
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        TcpClient next;
        ASSERT_TRUE(next.connect(port));
        ASSERT_EQ(next.read(TcpClient::greeting().size()), TcpClient::greeting());
        std::string rest = next.readUntil("\n\r", std::chrono::milliseconds(500));
        admitted = rest == "selected schandlerid=1\n\r";
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // retry pacing, not a wait for a condition
    }
    EXPECT_TRUE(admitted) << "the freed place was not taken within 10 s";
}

TEST_F(TelqueryPlugin, ClientsThatNeverReadHoldBoundedMemoryAndAreAllServedWhileAReaderIsAnswered) {
    // Each of 200 clients sends 400 requests with a 4 KiB answer and reads nothing: 1.6 MiB of
    // answers each, 320 MiB in all if everything were read and queued. No further request of a
    // client is handled once its answers pile up past the bound, so each holds little more than
    // that, all of them together stay within the plug-in-wide bound and none is closed. The 201st
    // client reads, and is answered meanwhile.
    const std::string folder = host->pluginFolder() + "telquery_plugin/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "help.txt") << std::string(4095, 'h') << "\n";
    const long bound = (process_memory::kSanitized ? 1024 : 256) * 1024L;  // kB of growth
    const long startKb = process_memory::residentKb();
    process_memory::resetPeak();
    // A sanitizer build runs an eighth of the work: it shows the same paths, and its bound does not
    // tell the amounts apart anyway.
    const int kRequests = process_memory::kSanitized ? 50 : 400;
    std::string burst;
    for (int i = 0; i < kRequests; ++i) burst += "help\n";
    TcpClient reader;
    connect(reader);
    authenticate(reader);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.emplace_back(new TcpClient);
        ASSERT_TRUE(clients.back()->connectNarrow(port)) << "client " << i;
        ASSERT_TRUE(clients.back()->send(burst)) << "client " << i;  // fits the socket buffers
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(reader.send("whoami\n"));
        ASSERT_EQ(reader.readLine(Seconds(30)), "clid=1 cid=1") << "request " << i << " of the reading client";
        ASSERT_EQ(reader.readLine(Seconds(30)), errorLine(0)) << "request " << i << " of the reading client";
    }
    // Served: every request answered; or closed. Read one after the other, each to its end.
    int served = 0, closed = 0;
    for (auto& client : clients) {
        size_t answers = 0;
        std::string tail;
        while (answers < static_cast<size_t>(kRequests) && !client->eof()) {
            std::string got = client->readAvailable(Seconds(30));
            if (got.empty() && !client->eof()) break;
            got = tail + got;
            for (size_t at = got.find("error id="); at != std::string::npos; at = got.find("error id=", at + 1))
                ++answers;
            tail = got.substr(got.size() >= 8 ? got.size() - 8 : 0);
        }
        if (answers >= static_cast<size_t>(kRequests))
            ++served;
        else if (client->eof())
            ++closed;
        else
            ADD_FAILURE() << "a client got " << answers << " answers and no close within 30 s";
    }
    const long peakKb = process_memory::peakResidentKb();
    std::printf("200 clients that never read: %d served, %d closed; peak resident growth %ld kB (bound %ld kB)\n",
                served, closed, peakKb - startKb, bound);
    EXPECT_LT(peakKb - startKb, bound) << "peak resident size grew by " << peakKb - startKb << " kB";
    EXPECT_EQ(served, 200) << served << " served, " << closed << " closed";
    clients.clear();
    reader.close();
    // A fresh client gets its place (free once housekeeping erased a leaver) and its answers.
    auto deadline = std::chrono::steady_clock::now() + Seconds(10);
    bool admitted = false;
    TcpClient fresh;
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(fresh.connect(port));
        ASSERT_EQ(fresh.read(TcpClient::greeting().size()), TcpClient::greeting());
        admitted = fresh.readUntil("\n\r", std::chrono::milliseconds(500)) == "selected schandlerid=1\n\r";
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // retry pacing
    }
    ASSERT_TRUE(admitted) << "no place for a fresh client within 10 s";
    authenticate(fresh);
    EXPECT_EQ(ask(fresh, "whoami"), "clid=1 cid=1");
}

TEST_F(TelqueryPlugin, IdleConnectionIsClosedAfter600Seconds) {
    const int64_t t0 = nowSeconds();
    pinClock(t0);
    TcpClient idle;
    connect(idle);
    ASSERT_TRUE(idle.send("auth apikey=" + apiKey + "\n"));
    ASSERT_EQ(idle.readLine(), errorLine(0));
    const size_t count = clientCount();
    pinClock(t0 + 599);
    ASSERT_TRUE(runHousekeeping());
    EXPECT_EQ(clientCount(), count);
    EXPECT_EQ(idle.read(1, std::chrono::milliseconds(0)), "");
    EXPECT_FALSE(idle.eof()) << "closed before 600 s";
    // The tick thread notices the new second on its own.
    pinClock(t0 + 600);
    bool closed = false;
    EXPECT_EQ(idle.readToClose(closed, Seconds(5)), "");
    EXPECT_TRUE(closed) << "idle connection not closed at 600 s";
    ASSERT_TRUE(runHousekeeping());
    EXPECT_EQ(clientCount(), count - 1);
}

TEST_F(TelqueryPlugin, SecondInitKeepsTheRunningProcessor) {
    TcpClient client;
    connect(client);
    authenticate(client);
    EXPECT_EQ(plugin->init(), 0);
    EXPECT_EQ(ask(client, "auth"), errorLine(1539));
}

TEST_F(TelqueryPlugin, ShutdownEndsEveryConnectionAndNothingRunsAfterIt) {
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(new TcpClient);
        connect(*clients.back());
        authenticate(*clients.back());
        ASSERT_TRUE(clients.back()->send("clientnotifyregister schandlerid=0 event=any\n"));
    }
    plugin->shutdown();
    size_t callsAfter = host->callCount();
    for (auto& client : clients) {
        bool closed = false;
        client->readToClose(closed, Seconds(5));
        EXPECT_TRUE(closed) << "a client's stream did not end at shutdown";
    }
    TcpClient late;
    EXPECT_FALSE(late.connect(port)) << "still listening after shutdown";
    // Events after shutdown build their lines but send nothing and call nothing.
    exportOf<void(uint64_t, int, int, uint32_t)>("vxmplugin_onTalkStatusChangeEvent")(1, 1, 0, 1);
    EXPECT_EQ(host->callCount(), callsAfter);
}

TEST(TelqueryPluginStart, ListenerFailureFailsInit) {
    // A port we hold ourselves.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof(sa);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
    uint16_t taken = ntohs(sa.sin_port);

    voice_host::VoiceHost host;
    voice_host::reportProblemsToGtest(host);
    voice_host::Plugin& plugin = host.load(TELQUERY_TEST_PLUGIN);
    plugin.function<void(uint16_t)>("telquery_test_setListenPort")(taken);
    EXPECT_EQ(plugin.start(), 1);
    bool found = false;
    for (const auto& call : host.calls(voice_host::slot::writeLogLine))
        found |= call.arg("message") == "bind failed on 127.0.0.1:" + std::to_string(taken) &&
                 call.arg("level") == std::string("1");
    EXPECT_TRUE(found) << "no bind failure logged";
    ::close(holder);
}

TEST(TelqueryPluginStart, AnExistingSettingsFileOpenToOthersIsMadeOwnerOnlyWhenLoaded) {
    voice_host::VoiceHost host;
    voice_host::reportProblemsToGtest(host);
    const std::string path = host.configFolder() + "telquery.ini";
    {
        std::ofstream ini(path);
        ini << "[General]\nopen_remote=false\nlogging_enabled=false\napi_key=KEEP-THIS-KEY\n";
    }
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    voice_host::Plugin& plugin = host.load(TELQUERY_TEST_PLUGIN);
    plugin.function<void(uint16_t)>("telquery_test_setListenPort")(0);
    ASSERT_EQ(plugin.start(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the key file stayed readable by others";
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("api_key=KEEP-THIS-KEY"), std::string::npos) << all;
}

TEST(TelqueryPluginStart, LoggingMasksSecretsAndSkipsInternalLines) {
    voice_host::VoiceHost host;
    voice_host::reportProblemsToGtest(host);
    {
        std::ofstream ini(host.configFolder() + "telquery.ini");
        ini << "[General]\nopen_remote=false\nlogging_enabled=true\napi_key=K\n";
    }
    voice_host::Plugin& plugin = host.load(TELQUERY_TEST_PLUGIN);
    plugin.function<void(uint16_t)>("telquery_test_setListenPort")(0);
    ASSERT_EQ(plugin.start(), 0);
    TcpClient client;
    ASSERT_TRUE(client.connect(plugin.function<uint16_t()>("telquery_test_boundPort")()));
    ASSERT_TRUE(client.send("auth ApiKey=K apikey=K Server_Password=s channel_pw=c token=t nick=me\n"));
    ASSERT_NE(client.readUntil("error id=0 msg=ok\n\r"), "") << "no answer to auth";
    bool masked = false, internal = false;
    for (const auto& call : host.calls(voice_host::slot::writeLogLine)) {
        const std::string message = call.arg("message").value_or("");
        masked |= message ==
                      "received: auth ApiKey=******** apikey=******** Server_Password=******** channel_pw=******** "
                      "token=******** nick=me" &&
                  call.arg("level") == std::string("4");
        internal |= message.find("dummy_") != std::string::npos;
    }
    EXPECT_TRUE(masked) << "the received line was not logged with its secrets masked";
    EXPECT_FALSE(internal) << "internal lines must not be logged";
}

}  // namespace

namespace {

TEST(TelqueryPluginStart, ReturnCodePrefixFromTheHostIsReadWithABoundAndAnEmptyOneClaimsNothing) {
    voice_host::VoiceHost host;
    voice_host::reportProblemsToGtest(host);
    // A copy under a name of its own is a library with fresh state, whatever loaded before.
    const std::string fresh = host.pluginFolder() + "fresh_telquery.so";
    {
        std::ifstream in(TELQUERY_TEST_PLUGIN, std::ios::binary);
        std::ofstream out(fresh, std::ios::binary);
        out << in.rdbuf();
    }
    voice_host::Plugin& plugin = host.load(fresh);
    plugin.function<void(uint16_t)>("telquery_test_setListenPort")(0);
    auto error =
        plugin.function<int(uint64_t, const char*, unsigned, const char*, const char*)>("vxmplugin_onServerErrorEvent");
    // Never registered: no prefix, so no return code is ours.
    plugin.setFunctionPointers();
    ASSERT_EQ(plugin.init(), 0);
    EXPECT_EQ(error(1, "", 1538, "12", ""), 0);
    EXPECT_EQ(error(1, "", 1538, "rcfresh_telquery_12", ""), 0);
    // A host that fills the whole 128-byte buffer: the prefix is its 127 chars.
    host.setFillBuffers(true);
    plugin.registerPluginID(plugin.id());
    std::string prefix = "rc" + plugin.id() + "_";
    prefix.resize(127, 'x');
    EXPECT_EQ(error(1, "", 1538, (prefix + "12").c_str(), ""), 1);
    EXPECT_EQ(error(1, "", 1538, (prefix.substr(0, 126) + "12").c_str(), ""), 0);
}

}  // namespace

namespace {

TEST(TelqueryPluginStart, IdentityAndTheDebugLineWithoutAProcessor) {
    voice_host::VoiceHost host;
    voice_host::reportProblemsToGtest(host);
    voice_host::Plugin& plugin = host.load(TELQUERY_TEST_PLUGIN);
    const auto& e = plugin.exports();
    EXPECT_STREQ(e.name(), "Telquery");
    EXPECT_STREQ(e.version(), "1.5");
    EXPECT_EQ(e.apiVersion(), 23);
    EXPECT_STREQ(e.author(), "Voxmere Systems GmbH");
    EXPECT_STREQ(e.description(),
                 "Offers a local telnet interface on port 25639 to remotely control the Voxmere Client.");
    ASSERT_TRUE(e.requestAutoload && e.offersConfigure && e.configure);
    EXPECT_EQ(e.requestAutoload(), 1);
    EXPECT_EQ(e.offersConfigure(), 2);
    // Printed before start and after shutdown as well; the event itself sends nothing then.
    plugin.setFunctionPointers();
    auto changed = plugin.function<void(uint64_t)>("vxmplugin_currentServerConnectionChanged");
    ::testing::internal::CaptureStdout();
    changed(7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TelqueryPlugin: currentServerConnectionChanged 7 (1)\n");
    // Without a command processor the server answers of our own are still taken, and nothing is sent.
    plugin.registerPluginID(plugin.id());
    auto error =
        plugin.function<int(uint64_t, const char*, unsigned, const char*, const char*)>("vxmplugin_onServerErrorEvent");
    EXPECT_EQ(error(1, "", 1538, ("rc" + plugin.id() + "_12").c_str(), ""), 1);
}

// A settings file that cannot be read (here a folder or a pipe in its place) gets no new key: the
// plug-in starts at once without one, refuses every key, says in its log what to do, and leaves
// the file as it is.
TEST_F(TelqueryFixture, ASettingsFileThatCannotBeReadStartsThePluginWithoutAKeyAndIsLeftAsItIs) {
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a folder");
        host.reset();  // one client at a time
        load();
        const std::string path = iniPath();
        ASSERT_TRUE(pipe ? ::mkfifo(path.c_str(), 0600) == 0 : fs::create_directory(path));
        auto started = std::async(std::launch::async, [&] { return plugin->start(); });
        if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the start waited on the settings file for 30 s";
            // A start stuck opening the pipe for writing goes on once a reader opens it; one stuck
            // elsewhere cannot be ended from here.
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                std::fprintf(stderr, "the start still waits on the settings file; giving up\n");
                std::_Exit(1);
            }
            ::close(reader);
        }
        ASSERT_EQ(started.get(), 0);
        port = boundPort();
        bool told = false;
        for (const auto& call : host->calls(writeLogLine))
            told |= call.arg("message").value_or("").rfind(
                        "Cannot read the settings file " + path + ": it is not a regular file. ", 0) == 0 &&
                    call.arg("level") == std::string("1");
        EXPECT_TRUE(told) << "no log line says why and what to do";
        TcpClient client;
        connect(client);
        EXPECT_EQ(ask(client, "auth apikey="), errorLine(1538));
        EXPECT_EQ(ask(client, "auth apikey=AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"), errorLine(1538));
        EXPECT_EQ(fs::symlink_status(path).type(), pipe ? fs::file_type::fifo : fs::file_type::directory);
        if (!pipe) {
            EXPECT_TRUE(fs::is_empty(path));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(host->configFolder()), fs::directory_iterator()), 1)
            << "nothing written beside it";
    }
}

}  // namespace
