// How fast notifications reach many query clients: 200 connected, authenticated clients
// registered for "any"; lines per second that reach all of them, and the time from the event
// export to the last client's receipt (median and 99th percentile). Run by hand, not a test.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/telquery_plugin/tcp_client.h"
#include "networking.h"
#include "plugin_interface.h"
#include "plugin_state.h"
#include "voice_host.h"

// The plug-in's entry for an incoming event; notify() calls it on the main thread, so a line is
// exported before its sequence number is awaited.
VXM_PLUGIN_EXPORT void vxmplugin_onIncomingTelqueryEvent(uint64_t serverConnectionHandlerID, const char* notificationText);

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 200;

// One thread reads every client socket, keeps each client's highest sequence number seen, and
// publishes the lowest of them as allReached under the mutex, which wakes waitFor.
struct Receiver {
    std::vector<TcpClient>* clients = nullptr;
    // Per client, the bytes after the last complete "\n\r"-ended line, so a line split across two
    // recv calls is parsed once it is whole.
    std::vector<std::string> pending;
    // Starts at 0 for each client, so allReached stays 0 until every client has received a
    // numbered line.
    std::vector<long> lastSeq;
    std::mutex mutex;
    std::condition_variable changed;
    long allReached = 0;  // highest sequence number every client has received
    Clock::time_point allReachedAt;
    std::atomic<bool> stop{false};

    void run() {
        std::vector<pollfd> fds;
        for (auto& c : *clients)
            fds.push_back({c.fd(), POLLIN, 0});
        char buffer[65536];
        while (!stop) {
            // The 100 ms timeout lets the loop see stop even when nothing arrives.
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            bool advanced = false;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                // A closed or failing socket is skipped; its lastSeq stops growing, so the next
                // waitFor times out.
                if (n <= 0)
                    continue;
                std::string& p = pending[i];
                p.append(buffer, static_cast<size_t>(n));
                size_t start = 0;
                // Only a "seq=" before this line's end counts, so a later line's number is not
                // taken early; for "notifybench seq=7\n\r" strtol reads 7.
                for (size_t end = p.find("\n\r"); end != std::string::npos; end = p.find("\n\r", start)) {
                    size_t seq = p.find("seq=", start);
                    if (seq != std::string::npos && seq < end)
                        lastSeq[i] = std::strtol(p.c_str() + seq + 4, nullptr, 10);
                    start = end + 2;
                }
                // Drops the parsed lines and keeps any unfinished tail for the next recv.
                p.erase(0, start);
                advanced = true;
            }
            if (advanced) {
                // Taken without the lock because only this thread writes lastSeq.
                long low = *std::min_element(lastSeq.begin(), lastSeq.end());
                std::lock_guard<std::mutex> lock(mutex);
                // allReached only grows, and allReachedAt is the time the slowest client's line
                // was read here, not the time the waiter wakes.
                if (low > allReached) {
                    allReached = low;
                    allReachedAt = Clock::now();
                    changed.notify_all();
                }
            }
        }
    }

    // False after 30 s without every client reaching seq; at is set either way.
    bool waitFor(long seq, Clock::time_point& at) {
        std::unique_lock<std::mutex> lock(mutex);
        bool ok = changed.wait_for(lock, std::chrono::seconds(30), [&] { return allReached >= seq; });
        at = allReachedAt;
        return ok;
    }
};

// Handler 1 is the one the greeting reports as selected, which the registered clients receive.
void notify(long seq) {
    std::string text = "notifybench seq=" + std::to_string(seq);
    vxmplugin_onIncomingTelqueryEvent(1, text.c_str());
}

}  // namespace

int main() {
    voice_host::VoiceHost host;
    vxmplugin_setFunctionPointers(host.table());
    vxmplugin_registerPluginID("telquery_plugin");
    telquery_helpers::setListenPort(0);
    if (vxmplugin_init() != 0) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    uint16_t port = telquery_helpers::lastBoundPort();
    std::string key = telquery::apiKey();

    std::vector<TcpClient> clients(kClients);
    for (auto& c : clients) {
        if (!c.connect(port) || c.readUntil("selected schandlerid=1\n\r").empty()) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        // Authentication and registration go in one write, and their two ok lines are read in that
        // order.
        c.send("auth apikey=" + key + "\nclientnotifyregister schandlerid=0 event=any\n");
        if (c.readUntil("error id=0 msg=ok\n\r").empty() || c.readUntil("error id=0 msg=ok\n\r").empty()) {
            std::fprintf(stderr, "auth or registration failed\n");
            return 1;
        }
    }

    Receiver receiver;
    receiver.clients = &clients;
    receiver.pending.resize(kClients);
    receiver.lastSeq.assign(kClients, 0);
    std::thread thread(&Receiver::run, &receiver);

    long seq = 0;
    Clock::time_point at;
    // Latency: one notification at a time.
    const int rounds = 2000;
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        // Each round has one notification in flight: the time runs from before the export to the
        // slowest client's receipt.
        auto t0 = Clock::now();
        notify(++seq);
        if (!receiver.waitFor(seq, at)) {
            std::fprintf(stderr, "notification %ld did not reach every client\n", seq);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    // Throughput: a burst, timed until the last client has the last line.
    const int burst = 20000;
    // The export calls alone end at sent; seconds runs until the last client has the last line, so
    // it includes delivery.
    auto t0 = Clock::now();
    long first = seq + 1;
    for (int i = 0; i < burst; ++i)
        notify(++seq);
    auto sent = Clock::now();
    if (!receiver.waitFor(seq, at)) {
        std::fprintf(stderr, "burst did not reach every client\n");
        return 1;
    }
    double seconds = std::chrono::duration<double>(at - t0).count();
    (void)first;

    std::printf("clients: %d, authenticated, registered for \"any\"\n", kClients);
    // With 2000 rounds the median is element 1000 and the p99 element 1980 of the sorted times.
    std::printf("latency export -> last client (%d single notifications): median %.1f us, p99 %.1f us, max %.1f us\n", rounds,
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
    std::printf("burst of %d notifications: export calls took %.3f s; all reached every client after %.3f s\n", burst,
                std::chrono::duration<double>(sent - t0).count(), seconds);
    // Total lines are burst times clients, 20000 × 200 = 4,000,000, over the same seconds.
    std::printf("throughput: %.0f notification lines/s reaching all %d clients (%.0f lines/s delivered in total)\n", burst / seconds,
                kClients, burst * kClients / seconds);

    // The receiving thread is stopped and joined before the plug-in shuts down.
    receiver.stop = true;
    thread.join();
    vxmplugin_shutdown();
    return 0;
}
