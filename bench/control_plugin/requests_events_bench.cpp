// The largest id array a controller can send, and one event fanned out to 200 controllers through
// the shipped library (run by hand: build/native/bench/control_plugin/control_plugin_requests_events_bench).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "id_arrays.h"
#include "ipc_server.h"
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
    ~BenchHome() {
        if (std::system(("rm -rf '" + path + "'").c_str()) != 0) std::perror("rm");
    }
    std::string path;
};

// channelIDArray_<i>=<value> up to the pipe's 1 MiB line limit, the highest index first.
std::string reversedArrayLine(const std::string& word) {
    std::vector<std::string> items;
    std::size_t size = word.size() + 1;  // and the line feed
    for (uint64_t i = 0;; ++i) {
        std::string item = " channelIDArray_" + std::to_string(i) + "=" + std::to_string(1000000 + i);
        if (size + item.size() > control::IPCServer::kMaxLineLength) break;
        size += item.size();
        items.push_back(std::move(item));
    }
    std::string line = word;
    for (auto it = items.rbegin(); it != items.rend(); ++it) line += *it;
    return line;
}

// Tokenizing and reading the array, in the process.
void BM_IdArrayRead(benchmark::State& state) {
    const std::string line = reversedArrayLine("requestChannelSubscribe scHandler=1");
    std::size_t count = 0;
    for (auto _ : state) {
        ParameterParser params;
        params.parse(StringRef(line));
        const std::vector<uint64_t> values = control::readUInt64Array(params, "channelIDArray");
        count = values.size() - 1;
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["ids"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_IdArrayRead)->Unit(benchmark::kMillisecond);

// The whole command over the pipe: the client refuses it, so its reply comes at once.
void BM_IdArrayCommand(benchmark::State& state) {
    BenchHome home;
    voice_host::VoiceHost host;
    host.setResult(voice_host::slot::requestChannelSubscribe, 2568);
    control::setHostFunctions(host.table());
    int32_t error = 0;
    auto parser = std::make_unique<control::Parser>(error);
    pipe_test::PipeController controller;
    if (error != 0 || !controller.connect() || !controller.handshake(7)) {
        state.SkipWithError("pipe not available");
        return;
    }
    const std::string line = reversedArrayLine("requestChannelSubscribe scHandler=1");
    std::string reply;
    for (auto _ : state) {
        controller.writeLine(line);
        if (controller.readLine(reply, std::chrono::seconds(60)) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("no reply");
            break;
        }
        host.clearCalls();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
    parser.reset();
    control::setHostFunctions(HostFunctionTable{});
}
BENCHMARK(BM_IdArrayCommand)->UseRealTime()->Unit(benchmark::kMillisecond);

// One event export call until every controller has read its line: lines per second over all
// controllers, and the 99th percentile of one fan-out.
void BM_EventFanOut(benchmark::State& state) {
    BenchHome home;
    voice_host::VoiceHost host;
    voice_host::Plugin& plugin = host.load(CONTROL_PLUGIN_PATH);
    if (plugin.start() != 0) {
        state.SkipWithError("plug-in did not start");
        return;
    }
    auto onTalkStatus = plugin.function<void (*)(uint64_t, int, int, anyID)>("vxmplugin_onTalkStatusChangeEvent");
    std::vector<pipe_test::PipeController> controllers(static_cast<std::size_t>(state.range(0)));
    std::string line;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // The answer to a command shows the controller is admitted.
        if (!controllers[i].connect() || !controllers[i].handshake(static_cast<uint32_t>(i + 1)) ||
            !controllers[i].writeLine("connect version=1") ||
            controllers[i].readLine(line) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("controller not admitted");
            return;
        }
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        onTalkStatus(1, 1, 0, 2);
        for (auto& controller : controllers) {
            if (controller.readLine(line) != pipe_test::ReadStatus::Line) {
                state.SkipWithError("a controller missed the line");
                return;
            }
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * controllers.size()),
                                                   benchmark::Counter::kIsRate);
    host.unloadAll();
}
BENCHMARK(BM_EventFanOut)->Arg(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
