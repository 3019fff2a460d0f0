// The query plug-in against redis-server (started here on a free loopback port): the same client
// sends one short line per round trip on 1 and on 50 connections (redis: an inline PING), writes
// 2000 requests at once on one connection and reads every answer (a 14.7 KB help text and an 80-byte
// one; redis: GETs of values of the same sizes), measures the first line of new connections, and
// counts idle wake-ups of each server. Each server runs in a child process pinned to one CPU, the
// client on another; see peer_bench.h.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../support/peer_bench.h"
#include "networking.h"
#include "plugin_interface.h"
#include "voice_host.h"

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(const HostFunctionTable funcs);
VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id);
VXM_PLUGIN_EXPORT int vxmplugin_init();
VXM_PLUGIN_EXPORT void vxmplugin_shutdown();

using namespace peer_bench;

namespace {

constexpr size_t kBigAnswer = 14700;
constexpr size_t kSmallAnswer = 80;
constexpr int kBurst = 2000;

struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    // Line feeds the server sends on a new connection before it answers anything.
    int greetingLineFeeds = 0;
    std::string request;
};

uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool waitUntilListening(uint16_t port) {
    for (int i = 0; i < 1000; ++i) {
        int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

// Reads until `count` line feeds came; false on end, error or 5 s without data.
bool readLineFeeds(int fd, int count) {
    char buffer[4096];
    while (count > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i)
            count -= buffer[i] == '\n';
    }
    return true;
}

// Help topics of the burst runs: "big" is answered with 14.7 KB, "small" with 80 bytes, both with
// the final line.
std::string helpFile(size_t answerBytes) {
    const std::string finalLines = "\n\r" "\n\r" "error id=0 msg=ok\n\r";
    std::string text;
    size_t answer = finalLines.size();
    while (answer + 64 < answerBytes) {
        text += std::string(60, 'h') + "\n";
        answer += 62;
    }
    const size_t last = answerBytes - answer;
    text += std::string(last, 'h');
    return text;
}

// The plug-in loaded into the stand-in voice client, on the given port, until SIGTERM.
int runPlugin(uint16_t port) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    voice_host::VoiceHost host;
    host.setRecording(false);
    const std::string helpFolder = host.pluginFolder() + "telquery_plugin/";
    ::mkdir(helpFolder.c_str(), 0700);
    std::ofstream(helpFolder + "big.txt", std::ios::binary) << helpFile(kBigAnswer);
    std::ofstream(helpFolder + "small.txt", std::ios::binary) << helpFile(kSmallAnswer);
    vxmplugin_setFunctionPointers(host.table());
    vxmplugin_registerPluginID("telquery_plugin");
    telquery_helpers::setListenPort(port);
    if (vxmplugin_init() != 0)
        return 1;
    int signal = 0;
    ::sigwait(&set, &signal);
    vxmplugin_shutdown();
    return 0;
}

// Closed loop: every connection sends its line again as soon as the answer came.
struct LoadResult {
    double perSecond = 0;
    double p99Ms = 0;
};

LoadResult load(const Server& server, int connections, double seconds) {
    LoadResult result;
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        int fd = connectTo(server.port);
        if (fd < 0 || !readLineFeeds(fd, server.greetingLineFeeds)) {
            std::fprintf(stderr, "connect failed\n");
            for (int f : fds)
                ::close(f);
            return result;
        }
        fds.push_back(fd);
    }
    std::vector<pollfd> polls;
    std::vector<Clock::time_point> sentAt(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        polls.push_back({fds[i], POLLIN, 0});
        sentAt[i] = Clock::now();
        ::send(fds[i], server.request.data(), server.request.size(), MSG_NOSIGNAL);
    }
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    long answered = 0;
    const auto start = Clock::now();
    const auto warm = start + std::chrono::milliseconds(200);
    const auto end = warm + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    char buffer[65536];
    bool failed = false;
    while (!failed) {
        auto now = Clock::now();
        if (now >= end)
            break;
        if (::poll(polls.data(), polls.size(), 5000) <= 0) {
            failed = true;
            break;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            ssize_t n = ::recv(fds[i], buffer, sizeof(buffer), 0);
            if (n <= 0) {
                failed = true;
                break;
            }
            int replies = 0;
            for (ssize_t k = 0; k < n; ++k)
                replies += buffer[k] == '\n';
            if (replies == 0)
                continue;
            auto at = Clock::now();
            if (at >= warm) {
                answered += replies;
                latencies.push_back(std::chrono::duration<double, std::milli>(at - sentAt[i]).count());
            }
            sentAt[i] = at;
            ::send(fds[i], server.request.data(), server.request.size(), MSG_NOSIGNAL);
        }
    }
    for (int fd : fds)
        ::close(fd);
    if (failed) {
        std::fprintf(stderr, "a connection failed or stalled\n");
        return result;
    }
    result.perSecond = static_cast<double>(answered) / seconds;
    result.p99Ms = percentile(latencies, 0.99);
    return result;
}

// Reads exactly `bytes`; false on end, error or 5 s without data.
bool readBytes(int fd, size_t bytes) {
    static char buffer[1 << 16];
    while (bytes > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), bytes), 0);
        if (n <= 0)
            return false;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// One connection writes `count` requests at once and reads every answer (each `answerBytes` long);
// requests per second from the first byte sent to the last byte read.
double burstPerSecond(const Server& server, const std::string& request, size_t answerBytes, int count) {
    int fd = connectTo(server.port);
    if (fd < 0 || !readLineFeeds(fd, server.greetingLineFeeds)) {
        std::fprintf(stderr, "connect failed\n");
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    std::string requests;
    for (int i = 0; i < count; ++i)
        requests += request;
    const auto t0 = Clock::now();
    // The requests fit into the socket buffers, so the write does not wait for the reads.
    bool ok = ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(requests.size()) &&
              readBytes(fd, answerBytes * static_cast<size_t>(count));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "a burst failed or stalled\n");
        return 0;
    }
    return count / seconds;
}

// redis-server keeps a value of `bytes` under `key`; the GET's answer is its header, the value and
// CR LF.
size_t storeValue(const Server& redis, const std::string& key, size_t bytes) {
    int fd = connectTo(redis.port);
    const std::string command = "*3\r\n$3\r\nSET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n$" +
                                std::to_string(bytes) + "\r\n" + std::string(bytes, 'v') + "\r\n";
    ::send(fd, command.data(), command.size(), MSG_NOSIGNAL);
    readLineFeeds(fd, 1);  // +OK
    ::close(fd);
    return std::string("$" + std::to_string(bytes) + "\r\n").size() + bytes + 2;
}

// Milliseconds from connect to the answer of a line sent at once (median of `count`).
double firstLineMs(const Server& server, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        int fd = connectTo(server.port);
        if (fd < 0)
            return 0;
        ::send(fd, server.request.data(), server.request.size(), MSG_NOSIGNAL);
        bool ok = readLineFeeds(fd, server.greetingLineFeeds + 1);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ::close(fd);
        if (!ok)
            return 0;
    }
    return median(ms);
}

// Context switches of all the process's threads so far (each one a wake-up or a preemption).
long contextSwitches(pid_t pid) {
    long sum = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* dir = ::opendir(tasks.c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    if (dir)
        ::closedir(dir);
    return sum;
}

// Pages the process has faulted in so far without reading a file: memory it was given back and took
// again, or touched for the first time.
long minorFaults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses: state is the 3rd, minflt the 10th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 10 && fields >> field; ++i) {
    }
    long faults = 0;
    fields >> faults;
    return faults;
}

// Per second while nothing is connected.
double idleWakeUpsPerSecond(pid_t pid, double seconds) {
    long before = contextSwitches(pid);
    ::usleep(static_cast<useconds_t>(seconds * 1e6));
    return static_cast<double>(contextSwitches(pid) - before) / seconds;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    pinTo(clientCpu());
    Server ours;
    ours.port = freePort();
    ours.greetingLineFeeds = 4;  // banner, two welcome lines, "selected"
    ours.request = "ping\n";     // answered with one "error" line (not authenticated)
    ours.pid = spawn([&] { return runPlugin(ours.port); });
    Server redis;
    redis.port = freePort();
    redis.request = "PING\r\n";
    redis.pid = spawnProgram({"redis-server", "--port", std::to_string(redis.port), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                              "no", "--loglevel", "warning", "--logfile", "/dev/null"});
    if (!waitUntilListening(ours.port) || !waitUntilListening(redis.port)) {
        std::fprintf(stderr, "a server did not come up (is redis-server installed?)\n");
        stop(ours.pid);
        stop(redis.pid);
        return 1;
    }
    std::printf("query plug-in vs redis-server, server CPU %d, client CPU %d\n", serverCpu(), clientCpu());
    // Closed connections leave the plug-in's table a second after they end: runs that open many
    // wait for that, so the 201-connection limit never refuses one.
    ::sleep(2);
    Comparison idle{"idle wake-ups (ctx switches/s, lower better)", "/s", false};
    idle.add(idleWakeUpsPerSecond(ours.pid, 3), idleWakeUpsPerSecond(redis.pid, 3));
    for (int connections : {1, 50}) {
        Comparison rate{"requests/s, " + std::to_string(connections) + " connection(s)", "req/s"};
        Comparison p99{"p99 latency, " + std::to_string(connections) + " connection(s)", "ms", false};
        // What bounds a server that is not CPU-bound in its own code: how often it is switched.
        Comparison switches{"ctx switches per request, " + std::to_string(connections) + " conn.", "", false};
        auto measure = [&](const Server& server, std::vector<double>& switchSide) {
            long before = contextSwitches(server.pid);
            LoadResult r = load(server, connections, 1.0);
            double requests = r.perSecond * 1.2;  // the warm-up's answers count too
            switchSide.push_back(requests > 0 ? static_cast<double>(contextSwitches(server.pid) - before) / requests : 0);
            return r;
        };
        interleave(
            rate,
            [&] {
                LoadResult r = measure(ours, switches.ours);
                p99.ours.push_back(r.p99Ms);
                ::sleep(2);
                return r.perSecond;
            },
            [&] {
                LoadResult r = measure(redis, switches.peer);
                p99.peer.push_back(r.p99Ms);
                return r.perSecond;
            });
        rate.print();
        p99.print();
        switches.print();
    }
    for (size_t answer : {kBigAnswer, kSmallAnswer}) {
        const bool big = answer == kBigAnswer;
        // Redis's answer has the same size as ours: its header and line end come off the value.
        const size_t header = std::string("$" + std::to_string(answer) + "\r\n").size() + 2;
        const size_t redisAnswer = storeValue(redis, big ? "big" : "small", answer - header);
        Comparison burst{std::to_string(kBurst) + " requests at once, " + std::to_string(answer) + "-byte answers", "req/s"};
        Comparison faults{"page faults per request, " + std::to_string(answer) + "-byte answers", "", false};
        auto measure = [&](const Server& server, const std::string& request, size_t bytes, std::vector<double>& side) {
            const long before = minorFaults(server.pid);
            const double rate = burstPerSecond(server, request, bytes, kBurst);
            side.push_back(static_cast<double>(minorFaults(server.pid) - before) / kBurst);
            return rate;
        };
        interleave(
            burst,
            [&] {
                double v = measure(ours, big ? "help big\n" : "help small\n", answer, faults.ours);
                ::sleep(2);
                return v;
            },
            [&] { return measure(redis, big ? "GET big\r\n" : "GET small\r\n", redisAnswer, faults.peer); });
        burst.print();
        faults.print();
    }
    Comparison first{"first line of a new connection (median)", "ms", false};
    interleave(
        first,
        [&] {
            double v = firstLineMs(ours, 50);
            ::sleep(2);
            return v;
        },
        [&] { return firstLineMs(redis, 50); });
    first.print();
    idle.print();
    stop(ours.pid);
    stop(redis.pid);
    return 0;
}
