// Runs plug-in libraries inside the stand-in voice client until SIGINT or SIGTERM, so a person can
// drive them by hand. Prints what the plug-ins log; answers every request they send to a server with
// "ok" through the server error export, as a server would.
#include "voice_host.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ServerErrorFn = int (*)(uint64_t, const char*, unsigned int, const char*, const char*);

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: voice_host_run [--no-answers] PLUGIN_LIBRARY...\n"
                 "Loads the plug-ins in the given order like the voice client, runs until SIGINT or SIGTERM,\n"
                 "then shuts them down in reverse order. --no-answers: requests get no server answer.\n");
}

// Delivers the simulated server's answers on a thread of their own (the client's event thread),
// never from inside an entry the plug-in is calling.
class Answerer {
public:
    explicit Answerer(std::vector<ServerErrorFn> exports) : m_exports(std::move(exports)), m_thread([this] { loop(); }) {}
    ~Answerer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void post(uint64_t sch, std::string returnCode) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.emplace_back(sch, std::move(returnCode));
        }
        m_wake.notify_all();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            auto answer = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            for (ServerErrorFn onServerError : m_exports) {
                if (onServerError(answer.first, "ok", 0, answer.second.c_str(), "") == 1) break;
            }
            lock.lock();
        }
    }
    std::vector<ServerErrorFn> m_exports;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<uint64_t, std::string>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    bool answers = true;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--no-answers") {
            answers = false;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "voice_host_run: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        usage(stderr);
        return 2;
    }

    // Every thread the plug-ins start inherits this mask, so the signals reach sigwait below only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int exitCode = 0;
    try {
        voice_host::VoiceHost host;
        host.setEchoLog(true);
        // A run by hand may last hours: keep no record of the calls.
        host.setRecording(false);
        std::vector<voice_host::Plugin*> plugins;
        for (const std::string& path : paths) plugins.push_back(&host.load(path));

        std::vector<ServerErrorFn> serverErrorExports;
        for (voice_host::Plugin* plugin : plugins) {
            if (auto fn = plugin->function<ServerErrorFn>("vxmplugin_onServerErrorEvent")) serverErrorExports.push_back(fn);
        }
        std::unique_ptr<Answerer> answerer;
        if (answers && !serverErrorExports.empty()) {
            answerer = std::make_unique<Answerer>(serverErrorExports);
            Answerer* target = answerer.get();
            host.setCallObserver([target](const voice_host::Call& call) {
                if (call.result == 0 && call.has("returnCode") && call.arg("returnCode") && call.has("sch")) {
                    target->post(std::stoull(*call.arg("sch")), *call.arg("returnCode"));
                }
            });
        }

        std::printf("voice_host_run: config folder %s, plug-in folder %s\n", host.configFolder().c_str(),
                    host.pluginFolder().c_str());
        for (voice_host::Plugin* plugin : plugins) {
            // The client keeps a plug-in's data folder beside it in its plug-in folder: a folder named
            // like the library, next to the library, is copied there (the query plug-in's help texts).
            namespace fs = std::filesystem;
            std::error_code copyError;
            fs::path data = fs::path(plugin->path()).parent_path() / plugin->id();
            if (fs::is_directory(data, copyError))
                fs::copy(data, fs::path(host.pluginFolder()) / plugin->id(), fs::copy_options::recursive, copyError);
            const auto& e = plugin->exports();
            std::printf("voice_host_run: loaded %s %s (interface %d) from %s as %s\n", e.name(), e.version(),
                        e.apiVersion(), plugin->path().c_str(), plugin->id().c_str());
            std::fflush(stdout);
            int result = plugin->start();
            if (result != 0) {
                std::printf("voice_host_run: init of %s failed with %d; it stays loaded and inert\n", e.name(), result);
            }
            std::fflush(stdout);
        }
        std::printf("voice_host_run: running; stop with Ctrl-C\n");
        std::fflush(stdout);

        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::printf("voice_host_run: %s received, shutting down\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stdout);

        host.setCallObserver({});
        answerer.reset();
        host.unloadAll();

        std::string memory = host.memoryProblems();
        std::vector<std::string> problems = host.problems();
        if (!memory.empty() || !problems.empty()) {
            for (const std::string& problem : problems) std::printf("voice_host_run: problem: %s\n", problem.c_str());
            if (!memory.empty()) std::printf("voice_host_run: memory problems:\n%s", memory.c_str());
            exitCode = 1;
        } else {
            std::printf("voice_host_run: stopped cleanly\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "voice_host_run: %s\n", error.what());
        return 1;
    }
    std::fflush(stdout);
    return exitCode;
}
