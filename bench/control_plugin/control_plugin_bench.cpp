#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "control_pipe_protocol.h"
#include "parser.h"
#include "pipe_controller.h"
#include "plugin_state.h"
#include "voice_host.h"

namespace {

// A HOME of its own, so the benchmark never meets a real plug-in's pipe.
struct BenchHome {
    BenchHome() {
        char pattern[] = "/tmp/ctlbench-XXXXXX";
        path = ::mkdtemp(pattern);
        ::setenv("HOME", path.c_str(), 1);
    }
    ~BenchHome() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

void BM_KeystreamApply(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x41);
    for (auto _ : state) {
        voxmere_control::Keystream stream(0x1234);
        stream.apply(data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_KeystreamApply)->Arg(64)->Arg(8192);

void BM_CommandRoundTrip(benchmark::State& state) {
    BenchHome home;
    voice_host::VoiceHost host;
    control::setHostFunctions(host.table());
    int32_t error = 0;
    auto parser = std::make_unique<control::Parser>(error);
    pipe_test::PipeController controller;
    if (error != 0 || !controller.connect() || !controller.handshake(7)) {
        state.SkipWithError("pipe not available");
        return;
    }
    std::string line;
    for (auto _ : state) {
        controller.writeLine("getControlPluginVersion returnCode=bench");
        if (controller.readLine(line) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("no reply");
            break;
        }
    }
    parser.reset();
    control::setHostFunctions(HostFunctionTable{});
}
BENCHMARK(BM_CommandRoundTrip);

void BM_NotificationFanOut(benchmark::State& state) {
    BenchHome home;
    voice_host::VoiceHost host;
    control::setHostFunctions(host.table());
    int32_t error = 0;
    auto parser = std::make_unique<control::Parser>(error);
    std::vector<pipe_test::PipeController> controllers(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        if (error != 0 || !controllers[i].connect() || !controllers[i].handshake(static_cast<uint32_t>(i + 1))) {
            state.SkipWithError("pipe not available");
            return;
        }
    }
    while (parser->admittedCount() < controllers.size()) ::usleep(1000);
    const std::string notification = "notifytalkstatuschangeevent schandlerid=1 status=1 isReceivedWhisper=0 clientID=2";
    std::string line;
    for (auto _ : state) {
        parser->broadcastNotification(notification);
        for (auto& controller : controllers) controller.readLine(line);
    }
    parser.reset();
    control::setHostFunctions(HostFunctionTable{});
}
BENCHMARK(BM_NotificationFanOut)->Arg(1)->Arg(16);

}  // namespace
