// The control pipe against a bare Unix-socket line echo: one controller sends a command and waits
// for its answer, round trip after round trip. Each server runs in a child process pinned to one
// CPU, the client on another; see peer_bench.h.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../support/peer_bench.h"
#include "control_pipe_protocol.h"
#include "parser.h"
#include "pipe_name.h"
#include "plugin_state.h"
#include "voice_host.h"

using namespace peer_bench;

namespace {

// sizeof counts the trailing NUL, so the first sizeof(kCommand) - 1 bytes are the command and its
// line feed.
const char kCommand[] = "getControlPluginVersion returnCode=bench\n";

int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // Makes up to 1000 tries 10 ms apart, about 10 s in all, because the server child may not be
    // listening yet; a fresh socket is made for each try.
    for (int i = 0; i < 1000; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
            return fd;
        ::close(fd);
        ::usleep(10000);
    }
    return -1;
}

// The control plug-in's transport and processor in the stand-in voice client, until SIGTERM.
int runPlugin() {
    // SIGTERM is blocked before the parser exists, so any threads it starts inherit the mask and
    // the signal is left for sigwait here. Returns 1 if the parser failed to start, else 0 after
    // SIGTERM.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    voice_host::VoiceHost host;
    host.setRecording(false);
    control::setHostFunctions(host.table());
    int32_t error = 0;
    auto parser = std::make_unique<control::Parser>(error);
    if (error != 0)
        return 1;
    int signal = 0;
    ::sigwait(&set, &signal);
    parser.reset();
    return 0;
}

// Reads one request line and writes it back, blocking, until the controller goes.
int runEcho(const std::string& path) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 8) != 0)
        return 1;
    for (;;) {
        // Serves one controller at a time; when that controller disconnects, the loop accepts the
        // next.
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return 1;
        std::string pending;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            // Only complete lines are echoed: everything up to the last line feed goes back in one
            // write, and the tail waits for more bytes.
            size_t lf = pending.rfind('\n');
            if (lf == std::string::npos)
                continue;
            if (::write(fd, pending.data(), lf + 1) < 0)
                break;
            pending.erase(0, lf + 1);
        }
        ::close(fd);
    }
}

// Round trips per second over `seconds`; `scramble` speaks the pipe's protocol.
double roundTrips(const std::string& path, bool scramble, double seconds) {
    int fd = connectUnix(path);
    if (fd < 0)
        return 0;
    voxmere_control::Keystream out, in;
    if (scramble) {
        auto hello = voxmere_control::encodeHandshake(7);
        // The handshake is four bytes, and the same value 7 seeds both keystreams.
        if (::write(fd, hello.data(), hello.size()) != 4) {
            ::close(fd);
            return 0;
        }
        // Each direction has its own stream, since each one's state advances with the bytes it has
        // processed.
        out = voxmere_control::Keystream(7);
        in = voxmere_control::Keystream(7);
    }
    char request[sizeof(kCommand)];
    char buffer[8192];
    long done = 0;
    // Round trips in the first 200 ms are warm-up and are not counted, so a call runs about
    // seconds + 0.2 s while the rate divides by seconds alone.
    const auto warm = Clock::now() + std::chrono::milliseconds(200);
    const auto end = warm + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        auto now = Clock::now();
        if (now >= end)
            break;
        // The command is copied afresh each time because apply scrambles the buffer in place.
        std::memcpy(request, kCommand, sizeof(kCommand) - 1);
        if (scramble)
            out.apply(request, sizeof(kCommand) - 1);
        if (::write(fd, request, sizeof(kCommand) - 1) < 0)
            break;
        bool answered = false;
        while (!answered) {
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                ::close(fd);
                return 0;
            }
            if (scramble)
                in.apply(buffer, static_cast<size_t>(n));
            // The reply is done when a chunk holds a line feed; a reply split across reads keeps
            // the loop reading.
            answered = std::memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr;
        }
        // now was taken before the round trip, so any trip that started at or after warm counts.
        if (now >= warm)
            ++done;
    }
    ::close(fd);
    return static_cast<double>(done) / seconds;
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    // The client pins itself here; spawn re-pins each child to the server CPU.
    pinTo(clientCpu());
    char folder[] = "/tmp/ctlpeer-XXXXXX";
    std::string home = ::mkdtemp(folder);
    // A HOME of its own, so the benchmark never meets a real plug-in's pipe.
    ::setenv("HOME", home.c_str(), 1);
    std::string pipePath;
    // Computed after HOME is set, so it uses the same environment that the forked plug-in child
    // will see.
    control::wideToUtf8(control::pipeNameFor(control::pipeNumber()), pipePath);
    std::string echoPath = home + "/echo.sock";
    // The plug-in child stays up until stop sends SIGTERM, which its sigwait receives.
    pid_t ours = spawn(runPlugin);
    pid_t echo = spawn([&] { return runEcho(echoPath); });
    std::printf("control pipe vs Unix-socket line echo, server CPU %d, client CPU %d\n", serverCpu(), clientCpu());
    Comparison rate("round trips/s, one controller", "rt/s");
    // Each pair runs one second of each side, alternating which side goes first.
    interleave(
        rate, [&] { return roundTrips(pipePath, true, 1.0); }, [&] { return roundTrips(echoPath, false, 1.0); });
    rate.print();
    stop(ours);
    stop(echo);
    // The echo socket lives in this folder, so it is removed too.
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
