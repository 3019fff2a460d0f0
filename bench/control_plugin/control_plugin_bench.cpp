/*
 * Google Benchmark timings of the control plug-in. The keystream is timed on its own. A parser is
 * started in a temporary HOME and reached by pipe_test controllers for single round trips, whole
 * connect-to-answer visits, and one notification read back by 1 or 16 controllers. The last two
 * benchmarks install a host table of three plain functions that answer from globals, so a
 * near-limit channel path and a large bookmark tree cost only the plug-in's own work. Each fixture
 * sets the host functions before building the parser, and on teardown destroys the parser before
 * clearing them.
 */
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "control_pipe_protocol.h"
#include "ipc_server.h"
#include "parser.h"
#include "pipe_controller.h"
#include "plugin_state.h"
#include "voice_host.h"

namespace {

// A HOME of its own, so the benchmark never meets a real plug-in's pipe.
struct BenchHome {
    // mkdtemp fills in the XXXXXX in place, and setenv's last argument 1 replaces any HOME already
    // set, so every later lookup in this process sees the new folder.
    BenchHome() {
        char pattern[] = "/tmp/ctlbench-XXXXXX";
        path = ::mkdtemp(pattern);
        ::setenv("HOME", path.c_str(), 1);
    }
    // Removes the folder through the shell, along with anything the plug-in left in it.
    ~BenchHome() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// The plug-in's processor on its pipe in a stand-in client, in a HOME of its own.
struct RunningPlugin {
    // The host table must be installed before the parser is built; home, the first member, has
    // already set HOME by the time this body runs.
    RunningPlugin() {
        control::setHostFunctions(host.table());
        parser = std::make_unique<control::Parser>(error);
    }
    // The parser is reset while the host table it was given is still in place, and only then is an
    // empty table installed. Members are then destroyed in reverse order, so host outlives the
    // parser and the folder goes last.
    ~RunningPlugin() {
        parser.reset();
        control::setHostFunctions(HostFunctionTable{});
    }
    BenchHome home;
    voice_host::VoiceHost host;
    // Set by the parser's constructor; a nonzero value makes every benchmark using this fixture
    // skip.
    int32_t error = 0;
    std::unique_ptr<control::Parser> parser;
};

// A fresh stream from the same seed each iteration means every pass starts from the same keystream
// state. The buffer is transformed in place and is not restored between passes. Bytes processed is
// iterations times the size, 64 or 8192.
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

// The connection is set up outside the timed loop, so each iteration is just one request line
// written and its reply line read.
void BM_CommandRoundTrip(benchmark::State& state) {
    RunningPlugin plugin;
    pipe_test::PipeController controller;
    if (plugin.error != 0 || !controller.connect() || !controller.handshake(7)) {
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
}
BENCHMARK(BM_CommandRoundTrip);

// A controller's whole visit: connect, handshake, one request and its answer, close.
void BM_ConnectAndFirstAnswer(benchmark::State& state) {
    RunningPlugin plugin;
    if (plugin.error != 0) {
        state.SkipWithError("pipe not available");
        return;
    }
    std::string line;
    for (auto _ : state) {
        // Constructed inside the loop, so its destructor's close is part of each timed visit.
        pipe_test::PipeController controller;
        if (!controller.connect() || !controller.handshake(7) ||
            !controller.writeLine("getControlPluginVersion returnCode=bench") ||
            controller.readLine(line) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BM_ConnectAndFirstAnswer);

void BM_NotificationFanOut(benchmark::State& state) {
    RunningPlugin plugin;
    std::vector<pipe_test::PipeController> controllers(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // Each controller gets a different handshake value, 1 to n.
        if (plugin.error != 0 || !controllers[i].connect() || !controllers[i].handshake(static_cast<uint32_t>(i + 1))) {
            state.SkipWithError("pipe not available");
            return;
        }
    }
    while (plugin.parser->admittedCount() < controllers.size()) ::usleep(1000);
    const std::string notification =
        "notifytalkstatuschangeevent schandlerid=1 status=1 isReceivedWhisper=0 clientID=2";
    std::string line;
    for (auto _ : state) {
        plugin.parser->broadcastNotification(notification);
        // Each iteration times one broadcast plus one line read on every controller; the read
        // status is not checked.
        for (auto& controller : controllers) controller.readLine(line);
    }
}
BENCHMARK(BM_NotificationFanOut)->Arg(1)->Arg(16);

// ----- the largest lines: a host of their own, so the time is the plug-in's, not a recorder's -----

// The bookmark tree handed out by the bench host: `folders` folders of `perFolder` bookmarks each,
// on the C heap (releaseHostMemory is free()).
int g_folders = 0;
// Read by the bench host functions below, which get no context pointer, so a benchmark sets the
// counts before starting the pipe.
int g_perFolder = 0;
// Count of names in the last channel-name call, reported as the names counter.
std::size_t g_namesSeen = 0;

// Returns a malloc'd copy including the terminating NUL, so it can be handed back through
// releaseHostMemory.
char* heapText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

BookmarkList* heapList(int count) {
    // Allocates the header up to items plus count entries, which are left uninitialized for the
    // caller to fill; for example, count 230 gives offsetof plus 230 times sizeof(BookmarkItem).
    const std::size_t size = offsetof(BookmarkList, items) + static_cast<std::size_t>(count) * sizeof(BookmarkItem);
    auto* list = static_cast<BookmarkList*>(std::malloc(size));
    list->count = count;
    return list;
}

// Each folder's content points at its own child list rather than at text. With 100 folders of 230,
// this allocates 101 lists and 100 + 2 × 23,000 = 46,100 strings.
HostErrorCode benchBookmarkList(BookmarkList** result) {
    BookmarkList* top = heapList(g_folders);
    for (int f = 0; f < g_folders; ++f) {
        BookmarkItem& folder = top->items[f];
        folder.name = heapText("folder " + std::to_string(f));
        folder.isFolder = 1;
        BookmarkList* children = heapList(g_perFolder);
        for (int b = 0; b < g_perFolder; ++b) {
            BookmarkItem& item = children->items[b];
            item.name = heapText("bookmark " + std::to_string(b));
            item.isFolder = 0;
            item.content = heapText("uuid-" + std::to_string(f) + "-" + std::to_string(b));
        }
        folder.content = children;
    }
    *result = top;
    return 0;
}

// The names array ends with an entry whose first byte is NUL. The count is kept for the counter,
// and every request answers channel 1 with success.
HostErrorCode benchChannelIDFromNames(uint64_t, const char* const* names, uint64_t* result) {
    std::size_t count = 0;
    while (names[count][0] != '\0') ++count;
    g_namesSeen = count;
    *result = 1;
    return 0;
}

void benchRelease(void* pointer) { std::free(pointer); }

struct BenchPipe {
    BenchHome home;
    std::unique_ptr<control::Parser> parser;
    pipe_test::PipeController controller;
    bool ready = false;

    BenchPipe() {
        // Zero-initialized, so only the three functions set below are present and the rest stay
        // null.
        HostFunctionTable table{};
        table.getbookmarklist = &benchBookmarkList;
        table.getChannelIDFromChannelNames = &benchChannelIDFromNames;
        table.releaseHostMemory = &benchRelease;
        control::setHostFunctions(table);
        int32_t error = 0;
        parser = std::make_unique<control::Parser>(error);
        // ready holds only if the parser started, the controller connected and the handshake
        // completed; benchmarks skip otherwise.
        ready = error == 0 && controller.connect() && controller.handshake(9);
    }
    ~BenchPipe() {
        // The parser goes before the table is cleared; the controller and home members are
        // destroyed after this body.
        parser.reset();
        control::setHostFunctions(HostFunctionTable{});
    }
};

// A channel-path line just under the pipe's 1 MiB line limit: 0 = short names ("a/a/..."),
// 1 = one long name of escaped slashes ("a//a//..."), the case a drop-and-search-again split
// would spend seconds on.
void BM_ChannelPathLine(benchmark::State& state) {
    BenchPipe pipe;
    if (!pipe.ready) {
        state.SkipWithError("pipe not available");
        return;
    }
    std::string line = "getChannelIDFromChannelNames scHandler=1 channelName=";
    const std::string unit = state.range(0) == 0 ? "a/" : "a//";
    while (line.size() + unit.size() + 1 < control::IPCServer::kMaxLineLength) line += unit;
    line += "a";
    std::string reply;
    for (auto _ : state) {
        pipe.controller.writeLine(line);
        if (pipe.controller.readLine(reply) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // The number of names the host saw on the last request tells the two cases apart.
    state.counters["names"] = static_cast<double>(g_namesSeen);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ChannelPathLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A bookmark tree whose reply is about 1 MiB: 100 folders of 230 bookmarks.
void BM_BookmarkTreeReply(benchmark::State& state) {
    // Set before BenchPipe exists, so the host function already sees them on the first request.
    g_folders = 100;
    g_perFolder = 230;
    BenchPipe pipe;
    if (!pipe.ready) {
        state.SkipWithError("pipe not available");
        return;
    }
    std::string reply;
    for (auto _ : state) {
        pipe.controller.writeLine("getbookmarklist returnCode=bench");
        if (pipe.controller.readLine(reply) != pipe_test::ReadStatus::Line) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // Size of the last reply line, about 1 MiB here.
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_BookmarkTreeReply)->Unit(benchmark::kMillisecond);

}  // namespace
