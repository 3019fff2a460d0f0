// The rendezvous server against a UDP echo that answers every request with 512 bytes, as the
// server does: one client, request after request. Runs in a network namespace of its own (the
// server's port is fixed), each server in a child process pinned to one CPU, the client on
// another; see peer_bench.h. Needs root for the namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../support/peer_bench.h"

using namespace peer_bench;

namespace {

constexpr uint16_t kServerPort = 23513;
constexpr uint16_t kEchoPort = 23600;
const char kRequest[] = "HPING";

sockaddr_in loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

int runEcho() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = loopback(kEchoPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        return 1;
    char buffer[512];
    for (;;) {
        std::memset(buffer, 0, sizeof(buffer));
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        if (::recvfrom(fd, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
            continue;
        ::sendto(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// Requests answered per second over `seconds`.
double requests(uint16_t port, double seconds) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[1024];
    long done = 0;
    const auto warm = Clock::now() + std::chrono::milliseconds(200);
    const auto end = warm + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        auto now = Clock::now();
        if (now >= end)
            break;
        if (::send(fd, kRequest, sizeof(kRequest), 0) < 0 || ::recv(fd, buffer, sizeof(buffer), 0) != 512) {
            ::close(fd);
            return 0;
        }
        if (now >= warm)
            ++done;
    }
    ::close(fd);
    return static_cast<double>(done) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Once more inside a network namespace of our own, with its loopback up.
    if (!std::getenv("BENCH_IN_NETNS")) {
        ::setenv("BENCH_IN_NETNS", "1", 1);
        std::string command = "unshare -n sh -c 'ip link set lo up && exec \"$0\"' '" + std::string(argv[0]) + "'";
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    (void)argc;
    pinTo(clientCpu());
    pid_t ours = spawnProgram({RENDEZVOUS_SERVER}, true);
    pid_t echo = spawn(runEcho);
    ::usleep(300000);
    std::printf("rendezvous server vs UDP echo (512-byte answers), server CPU %d, client CPU %d\n", serverCpu(), clientCpu());
    Comparison rate("requests/s, one client", "req/s");
    interleave(
        rate, [&] { return requests(kServerPort, 1.0); }, [&] { return requests(kEchoPort, 1.0); });
    rate.print();
    stop(ours);
    stop(echo);
    return 0;
}
