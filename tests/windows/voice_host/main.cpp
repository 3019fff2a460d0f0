// The stand-in voice client on Windows: loads the fixture DLL from this program's folder, runs it in
// the client's order and checks the table, recorder and tracked allocator. Prints "N passed, N failed".
#include "voice_host.h"
#include "wintest.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

using wintest::check;
using wintest::ownFolder;

int main() {
    try {
        voice_host::VoiceHost host;
        std::vector<std::string> problems;
        host.setProblemHandler([&](const std::string& problem) { problems.push_back(problem); });

        try {
            host.load(ownFolder() + "no_such_plugin.dll");
            check(false, "a missing DLL was loaded");
        } catch (const std::runtime_error& error) {
            check(std::string(error.what()).find("no_such_plugin.dll") != std::string::npos, "missing DLL named in the error");
        }

        voice_host::Plugin& plugin = host.load(ownFolder() + "voice_host_fixture.dll");
        check(std::strcmp(plugin.exports().name(), "Fixture") == 0, "name export");
        check(plugin.exports().apiVersion() == 23, "apiVersion export");
        check(plugin.id() == "voice_host_fixture", "plug-in id from the file name");
        check(plugin.start() == 0, "init result");
        std::vector<voice_host::Call> logs = host.calls(voice_host::slot::writeLogLine);
        check(logs.size() == 1 && logs[0].arg("message") == "Fixture started", "start-up log line");
        check(std::strcmp(plugin.function<const char*()>("fixture_prefix")(), "rcvoice_host_fixture_") == 0,
              "return-code prefix through the table");

        std::string config = plugin.function<const char*()>("fixture_configFolder")();
        check(config == host.configFolder() && !config.empty() && config.back() == '\\', "config folder ends with \\");

        check(std::strcmp(plugin.function<const char*()>("fixture_clientVersion")(), "3.5.0 [Build: 1700000000]") == 0,
              "client version copied and released");
        // Checked before the deliberate leak below, so the later count of outstanding allocations
        // can only come from that leak.
        check(host.memoryProblems().empty(), "nothing outstanding after a proper release");

        plugin.function<void(int)>("fixture_callSlot")(2);
        // The handler set up near the start appends each problem to the vector, so calling
        // reserved slot 2 must add exactly one entry.
        check(problems.size() == 1 && problems[0] == "unexpected slot 2", "reserved slot traps");

        plugin.function<void()>("fixture_leakClientVersion")();
        // Skipping the release of the copied version string must leave one allocation outstanding
        // in the tracked allocator.
        check(host.outstandingAllocations() == 1, "missing release caught");
        plugin.function<void()>("fixture_releaseClientVersionTwice")();
        // rfind with position 0 is a prefix test: the second problem only has to start with
        // "double release".
        check(problems.size() == 2 && problems[1].rfind("double release", 0) == 0, "double release caught");

        plugin.function<void(int, int)>("fixture_logFromThreads")(4, 50);
        // Expects the one start-up line plus 4 threads times 50 lines each, 201 in all, so no line
        // from any thread may be lost.
        check(host.calls(voice_host::slot::writeLogLine).size() == 1 + 4 * 50, "log lines from threads recorded");

        // 0x12345 passes through as anyID and comes back as 0x2345, showing that the bits above
        // the low 16 are dropped.
        check(plugin.function<unsigned(uint32_t)>("fixture_clientId")(0x12345u) == 0x2345u, "anyID keeps its low 16 bits");

        host.unloadAll();
        logs = host.calls(voice_host::slot::writeLogLine);
        // Unloading runs the plug-in's shutdown, so the last recorded log line must be its stop
        // message.
        check(!logs.empty() && logs.back().arg("message") == "Fixture stopped", "shutdown ran at unload");
    } catch (const std::exception& error) {
        // An exception counts as one failed check instead of ending the run, so the report below
        // still prints.
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
