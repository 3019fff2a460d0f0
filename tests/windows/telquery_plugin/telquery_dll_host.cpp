// Loads telquery_plugin.dll from this program's folder into the stand-in voice client, with the
// configuration folder given on the command line, and keeps it running for a client on the other
// side of the query port. Lines on standard input drive it: "notify" raises a talk-status event,
// "stop" shuts the plug-in down. Prints "init <result>", "running", the log lines of the plug-in,
// then "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "voice_host.h"
#include "wintest.h"

using wintest::check;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: telquery_dll_host CONFIG_FOLDER\\\n");
        return 2;
    }
    try {
        voice_host::VoiceHost host;
        host.setProblemHandler([](const std::string& problem) { check(false, "voice host: " + problem); });
        host.setConfigFolder(argv[1]);
        host.setEchoLog(true);  // the log lines go to standard output for the driver
        voice_host::Plugin& plugin = host.load(wintest::ownFolder() + "telquery_plugin.dll");
        const voice_host::Plugin::Exports& e = plugin.exports();
        check(e.offersConfigure && e.offersConfigure() == 0, "offersConfigure reports no options dialog");
        check(e.configure != nullptr, "configure is exported");
        if (e.configure)
            e.configure(nullptr, nullptr);  // nothing to show: returns at once
        int result = plugin.start();
        std::printf("init %d\n", result);
        std::printf("running\n");
        std::fflush(stdout);

        auto talk = plugin.function<void(uint64_t, int, int, anyID)>("vxmplugin_onTalkStatusChangeEvent");
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "notify" && talk)
                talk(1, 1, 0, 2);
            else if (line == "stop")
                break;
        }
        plugin.shutdown();
        host.unloadAll();
        check(host.memoryProblems().empty(), "host memory: " + host.memoryProblems());
    } catch (const std::exception& error) {
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
