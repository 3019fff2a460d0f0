// A flood from 200 authenticated clients that pipeline "help" and never read, beside one client that
// asks "whoami" and reads each answer: the reading client's worst and 99th-percentile wait, how many
// flooding clients the plug-in closed, and the most it held queued and resident. No other program
// serves this protocol, so the same run with "whoami" as the flood is printed beside it, and the
// ratio shows what the flood of large answers costs the reading client. The flooders take little
// into their sockets (small window and segments), as a peer over a slow link does, so what they
// leave unread piles up in the plug-in rather than in loopback's large buffers. Run by hand, not a
// test; BENCH_SECONDS sets the length of each run (20 s by default).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/telquery_plugin/tcp_client.h"
#include "clock.h"
#include "networking.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "process_memory.h"
#include "voice_host.h"

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(const HostFunctionTable funcs);
VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id);
VXM_PLUGIN_EXPORT int vxmplugin_init();
VXM_PLUGIN_EXPORT void vxmplugin_shutdown();

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFlooders = 200;
const std::string kAnswered = "error id=0 msg=ok\n\r";

struct Result {
    size_t answers = 0;
    double worstMs = 0;
    double p99Ms = 0;
    int closed = 0;
    double peakQueuedMiB = 0;
    double peakResidentGrowthMiB = 0;
    bool failed = false;
};

double seconds() {
    const char* text = std::getenv("BENCH_SECONDS");
    return text ? std::atof(text) : 20.0;
}

bool connectAuthenticated(TcpClient& client, uint16_t port, bool narrow) {
    return (narrow ? client.connectNarrow(port) : client.connect(port)) &&
           !client.readUntil("selected schandlerid=1\n\r").empty() &&
           client.send("auth apikey=" + telquery::apiKey() + "\n") && !client.readUntil(kAnswered).empty();
}

// Keeps every flooder's socket as full as it takes, until stopped; a send that fails for another
// reason than a full socket means the plug-in closed the connection.
void flood(std::vector<TcpClient>& flooders, std::vector<bool>& closed, const std::string& request,
           const std::atomic<bool>& stop) {
    std::string burst;
    while (burst.size() < 16384) burst += request + "\n";
    std::vector<size_t> offset(flooders.size(), 0);
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    while (!stop) {
        fds.clear();
        which.clear();
        for (size_t i = 0; i < flooders.size(); ++i) {
            if (closed[i]) continue;
            fds.push_back({flooders[i].fd(), POLLOUT, 0});
            which.push_back(i);
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (size_t k = 0; k < fds.size(); ++k) {
            const size_t i = which[k];
            if (fds[k].revents & (POLLERR | POLLHUP)) {
                closed[i] = true;
                continue;
            }
            if (!(fds[k].revents & POLLOUT)) continue;
            const ssize_t n =
                ::send(fds[k].fd, burst.data() + offset[i], burst.size() - offset[i], MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                offset[i] = (offset[i] + static_cast<size_t>(n)) % burst.size();
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closed[i] = true;
        }
    }
}

Result run(voice_host::VoiceHost& host, const std::string& request) {
    Result result;
    telquery_helpers::setListenPort(0);
    if (vxmplugin_init() != 0) {
        std::fprintf(stderr, "init failed\n");
        result.failed = true;
        return result;
    }
    const uint16_t port = telquery_helpers::lastBoundPort();
    const std::string helpFolder = host.pluginFolder() + "telquery_plugin";
    std::filesystem::create_directories(helpFolder);
    std::filesystem::copy(TELQUERY_HELP_DIR, helpFolder,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    const long startKb = process_memory::residentKb();
    process_memory::resetPeak();

    TcpClient reader;
    std::vector<TcpClient> flooders(kFlooders);
    bool connected = connectAuthenticated(reader, port, false);
    for (auto& flooder : flooders) connected = connected && connectAuthenticated(flooder, port, true);
    if (!connected) {
        std::fprintf(stderr, "a client could not connect and authenticate\n");
        vxmplugin_shutdown();
        result.failed = true;
        return result;
    }
    std::vector<bool> closed(flooders.size(), false);
    std::atomic<bool> stop{false};
    std::thread flooding(flood, std::ref(flooders), std::ref(closed), std::cref(request), std::cref(stop));

    std::vector<double> waits;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds()));
    while (Clock::now() < end) {
        const auto asked = Clock::now();
        if (!reader.send("whoami\n") || reader.readUntil(kAnswered, std::chrono::seconds(30)).empty()) {
            std::fprintf(stderr, "the reading client got no answer within 30 s\n");
            result.failed = true;
            break;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    stop = true;
    flooding.join();
    // A close the flood did not run into since.
    for (size_t i = 0; i < flooders.size(); ++i) {
        pollfd p{flooders[i].fd(), POLLRDHUP, 0};
        if (!closed[i] && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) closed[i] = true;
    }
    result.closed = static_cast<int>(std::count(closed.begin(), closed.end(), true));
    if (Parser* parser = telquery::g_parser.load())
        result.peakQueuedMiB = static_cast<double>(parser->query().peakQueuedTotal()) / (1024.0 * 1024.0);
    result.peakResidentGrowthMiB = static_cast<double>(process_memory::peakResidentKb() - startKb) / 1024.0;
    std::sort(waits.begin(), waits.end());
    result.answers = waits.size();
    if (!waits.empty()) {
        result.worstMs = waits.back();
        result.p99Ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    flooders.clear();
    reader.close();
    vxmplugin_shutdown();
    return result;
}

// One reading client alone pipelines `count` requests and reads every answer: what one request costs
// the plug-in without any flood. The help files were just copied, so their texts are read for every
// request; with `kept`, the clock runs a minute ahead, so the texts count as settled and are kept.
double microsPerRequest(voice_host::VoiceHost& host, const std::string& request, int count, bool kept = false) {
    telquery_helpers::setListenPort(0);
    if (vxmplugin_init() != 0) return 0;
    const std::string helpFolder = host.pluginFolder() + "telquery_plugin";
    std::filesystem::create_directories(helpFolder);
    std::filesystem::copy(TELQUERY_HELP_DIR, helpFolder,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    if (kept) telquery_helpers::pinClock(telquery_helpers::nowSeconds() + 60);
    TcpClient client;
    double micros = 0;
    if (connectAuthenticated(client, telquery_helpers::lastBoundPort(), false)) {
        std::string requests;
        for (int i = 0; i < count; ++i) requests += request + "\n";
        const auto start = Clock::now();
        // Written beside the reading: the plug-in holds what its queue cannot take yet.
        std::thread writer([&] { client.send(requests); });
        int answered = 0;
        while (answered < count && !client.readUntil(kAnswered, std::chrono::seconds(30)).empty()) ++answered;
        writer.join();
        if (answered == count) micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
    }
    client.close();
    vxmplugin_shutdown();
    telquery_helpers::releaseClock();
    return micros;
}

void print(const char* flood, const Result& r) {
    std::printf(
        "%-7s flood: reader %6zu answers, worst %8.1f ms, p99 %8.1f ms; flooders closed %3d of %d; peak queued %6.1f "
        "MiB, "
        "peak resident growth %6.1f MiB%s\n",
        flood, r.answers, r.worstMs, r.p99Ms, r.closed, kFlooders, r.peakQueuedMiB, r.peakResidentGrowthMiB,
        r.failed ? " (FAILED)" : "");
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    voice_host::VoiceHost host;
    host.setRecording(false);
    vxmplugin_setFunctionPointers(host.table());
    vxmplugin_registerPluginID("telquery_plugin");
    std::printf(
        "%d authenticated clients pipelining a request and never reading, one client reading \"whoami\", %.0f s each\n",
        kFlooders, seconds());
    std::printf(
        "one client alone, 20000 pipelined requests: help %.1f us each (read anew), %.1f us each (kept), whoami %.1f "
        "us each\n",
        microsPerRequest(host, "help", 20000), microsPerRequest(host, "help", 20000, true),
        microsPerRequest(host, "whoami", 20000));
    const Result help = run(host, "help");
    print("help", help);
    const Result whoami = run(host, "whoami");
    print("whoami", whoami);
    if (whoami.worstMs > 0 && whoami.p99Ms > 0)
        std::printf("help / whoami flood, reading client's wait: worst %.1fx, p99 %.1fx\n",
                    help.worstMs / whoami.worstMs, help.p99Ms / whoami.p99Ms);
    return help.failed || whoami.failed ? 1 : 0;
}
