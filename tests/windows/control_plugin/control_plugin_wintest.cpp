// The control plug-in's DLL in a stand-in voice client under Wine: it listens on the real named
// pipe of the user's profile directory, and a controller in this program connects, passes the
// handshake and gets its commands answered; then this program's own core holds one read of many
// requests at the queue's bound. Prints "N passed, N failed".
#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "ipc_server.h"
#include "parser.h"
#include "pipe_controller.h"
#include "pipe_name.h"
#include "plugin_state.h"
#include "voice_host.h"
#include "wintest.h"

namespace {

using wintest::check;
using wintest::ownFolder;

std::string narrow(const std::wstring& text) {
    std::string out;
    control::wideToUtf8(text, out);
    return out;
}

std::string readLine(pipe_test::PipeController& controller) {
    std::string line;
    // Any read result other than a full line becomes "<no line>", which matches no expected reply,
    // so the check fails and shows that text in its message.
    if (controller.readLine(line) != pipe_test::ReadStatus::Line) return "<no line>";
    return line;
}

using ServerErrorFn = int (*)(uint64_t, const char*, unsigned int, const char*, const char*);

// The access list of a listening instance: exactly one entry, full access for our own account,
// which also owns the pipe.
void checkAccessList(const std::wstring& name) {
    // Opening a client end takes one listening instance. Share mode 0 is used, and READ_CONTROL is
    // needed so GetSecurityInfo may read the owner and access list through this handle.
    HANDLE pipe =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    check(pipe != INVALID_HANDLE_VALUE, "pipe opened to read its security");
    if (pipe == INVALID_HANDLE_VALUE) return;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // The first call passes no buffer and only reports the size TokenUser needs. The second call
    // fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool gotUser = GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    check(gotUser, "own account read");
    // The SID points into the `user` vector, so it stays valid only while that vector lives, which
    // is to the end of the function.
    PSID ownSid = gotUser ? reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid : nullptr;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Owner and dacl point into `descriptor`. They must not be used after the LocalFree below.
    const DWORD result = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    check(result == ERROR_SUCCESS && dacl != nullptr, "security of the pipe read");
    if (result == ERROR_SUCCESS && dacl && ownSid) {
        check(dacl->AceCount == 1, "one entry in the access list");
        void* ace = nullptr;
        // GetAce is called only when exactly one entry exists, so index 0 is the entry the checks
        // expect.
        if (dacl->AceCount == 1 && GetAce(dacl, 0, &ace)) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            check(allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE, "the entry allows");
            check(allowed->Mask == FILE_ALL_ACCESS, "full access");
            check(EqualSid(&allowed->SidStart, ownSid) != 0, "for our own account");
        }
        check(owner && EqualSid(owner, ownSid), "owned by our own account");
    }
    if (descriptor) LocalFree(descriptor);
    CloseHandle(pipe);
}

// The names a loaded DLL exports that begin with `prefix`, read from its export directory.
int countExports(HMODULE module, const char* prefix) {
    // A loaded module's handle is its base address. Every relative address in the headers and the
    // export directory is added to it.
    auto* base = reinterpret_cast<const unsigned char*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A module without an export directory counts as zero matches rather than reading from the
    // base.
    if (entry.VirtualAddress == 0) return 0;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    int count = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // Only the first strlen(prefix) bytes are compared. An export named "vxmplugin_x" counts,
        // and the bare prefix counts as well.
        if (std::strncmp(reinterpret_cast<const char*>(base + names[i]), prefix, std::strlen(prefix)) == 0) ++count;
    }
    return count;
}

// With the DLL stopped, this program's own core serves the pipe. One write of getbookmarklist
// requests against a large bookmark tree (one read of it: 240 requests of 8 KiB answers) passes
// the queue's bound by one answer at most; the rest waits, and every answer then comes in order.
void checkOneReadIsHeldAtTheBound(voice_host::VoiceHost& host) {
    // Ten folders of twenty servers make a tree large enough that each getbookmarklist answer is
    // big, so a few hundred of them pass the queue's bound.
    host.edit([](voice_host::World& world) {
        world.bookmarks.clear();
        for (int f = 0; f < 10; ++f) {
            voice_host::SimBookmark folder{"Folder " + std::to_string(f), true, "", {}};
            for (int b = 0; b < 20; ++b) {
                const std::string n = std::to_string(f * 20 + b);
                folder.children.push_back(voice_host::SimBookmark{"Server " + n, false, "uuid-" + n, {}});
            }
            world.bookmarks.push_back(folder);
        }
    });
    control::setHostFunctions(host.table());
    {
        int32_t error = -1;
        control::Parser parser(error);
        // The parser reports its start result through `error`, and 0 means its server is listening
        // on the pipe.
        check(error == 0, "this program's core serves the pipe");
        pipe_test::PipeController controller;
        check(controller.connect() && controller.handshake(0xB0B), "controller of the core connects");
        auto returnCode = [](int i) {
            char text[12];
            // "%05d" pads to five digits, so every return code below 100000 has the same length,
            // and each request line below is 33 bytes.
            std::snprintf(text, sizeof(text), "%05d", i);
            return std::string(text);
        };
        std::string requests;
        int count = 0;
        // Each line is 33 bytes, and the test adds 34 to the current size. So a line is appended
        // only while the whole batch stays at least one byte under the read buffer, and the server
        // can take it in a single read.
        while (requests.size() + 34 <= control::IPCServer::kReadBufferSize)
            requests += "getbookmarklist returnCode=" + returnCode(count++) + "\n";
        check(controller.writeScrambled(requests), "one read of requests written");
        const int64_t bound = control::IPCServer::kPauseReadingBytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (parser.server()->peakQueuedTotal() <= bound && std::chrono::steady_clock::now() < deadline) Sleep(1);
        check(parser.server()->peakQueuedTotal() > bound, "the queue reached its bound");
        int answered = 0;
        std::string line, first;
        // Reading starts only after the bound was reached. Each reply must carry the next return
        // code in sequence, and its body must equal the first reply's body, or counting stops at
        // that point.
        while (answered < count && controller.readLine(line) == pipe_test::ReadStatus::Line) {
            const std::string head = "error id=0 msg=ok returnCode=" + returnCode(answered) + "|";
            // A reply is rejected if it is out of order, or if its bookmark body differs from the
            // first reply's body.
            if (line.compare(0, head.size(), head) != 0 || (!first.empty() && line.substr(head.size()) != first)) break;
            if (first.empty()) first = line.substr(head.size());
            ++answered;
        }
        check(answered == count,
              "every held answer in order: " + std::to_string(answered) + " of " + std::to_string(count));
        // One answer past the bound: its text or the growth of the chunk it joins (half a chunk).
        const int64_t limit = bound + control::IPCServer::kChunkBytes / 2 + first.size() + 40;
        check(parser.server()->peakQueuedTotal() <= limit,
              "queue within the bound plus one answer: " + std::to_string(parser.server()->peakQueuedTotal()));
    }
    // This clears the table, so nothing later reaches the host through this program's core.
    control::setHostFunctions(HostFunctionTable{});
}

}  // namespace

int main() {
    try {
        voice_host::VoiceHost host;
        std::vector<std::string> problems;
        // Problems are collected here rather than raised, and the last check requires the list to
        // be empty.
        host.setProblemHandler([&](const std::string& problem) { problems.push_back(problem); });
        host.edit([](voice_host::World& world) {
            // Requests the plug-in forwards to the client get this prefix in their return code, as
            // the "PFX 1 mv" check further down expects.
            world.returnCodePrefix = "PFX";
            // Error 0 and error 256 are given texts here, and they appear as "ok" and
            // "command\snot\sfound" in the expected replies.
            world.errorTexts[0] = "ok";
            world.errorTexts[256] = "command not found";
        });

        // The name rule over the Wine user's profile directory.
        const std::wstring profile = control::userProfileDirectory();
        check(!profile.empty(), "profile directory readable");
        const std::wstring name = pipe_test::PipeController::defaultPipeName();
        // The expected name is built by the same two steps the plug-in uses: a number from the
        // profile path, then the base name for that number.
        check(name == L"\\\\.\\pipe\\" + control::pipeBaseName(control::pipeNumberFor(profile)),
              "pipe name " + narrow(name) + " from profile " + narrow(profile));

        voice_host::Plugin& plugin = host.load(ownFolder() + "voxmere_control_plugin.dll");
        // The count is taken from the export table of the module the host has just loaded, so the
        // loader must have mapped it under this file name.
        const int exported = countExports(GetModuleHandleA("voxmere_control_plugin.dll"), "vxmplugin_");
        check(exported == 62, "the DLL exports 62 vxmplugin_ functions: " + std::to_string(exported));
        check(plugin.start() == 0, "plug-in started");
        auto logs = host.calls(voice_host::slot::writeLogLine);
        check(logs.size() == 1 && logs[0].arg("message") == "Control Plugin started, accepting connections",
              "start-up log line");

        pipe_test::PipeController controller;
        check(controller.connect(name), "controller connects: " + controller.lastError());
        check(controller.handshake(0xA11CE), "handshake sent");
        check(controller.writeLine("connect version=1 returnCode=w1"), "command sent");
        check(readLine(controller) == "error id=0 msg=ok returnCode=w1", "connect answered");
        check(controller.writeLine("getControlPluginVersion"), "second command sent");
        // The request carries no returnCode value, and the expected reply holds the bare key
        // followed by the result field.
        check(readLine(controller) == "error id=0 msg=ok returnCode|result=1.3", "version answered");

        // One command of each family, through the real named pipe into the stand-in client.
        const struct {
            const char* request;
            const char* reply;
        } commands[] = {
            {"getbookmarklist returnCode=b",
             "error id=0 msg=ok returnCode=b|id=1 p=0 name=Home uuid=bm-home|id=2 p=0 name=Friends|id=3 p=2 "
             "name=Alice's uuid=bm-alice"},
            {"getPlaybackConfigValueAsFloat scHandler=1 ident=volume_modifier returnCode=s",
             "error id=0 msg=ok returnCode=s|result=0.0000"},
            {"getChannelVariableAsString scHandler=1 channelID=3 flag=0 returnCode=v",
             "error id=0 msg=ok returnCode=v|result=Sub"},
            {"getChannelIDFromChannelNames scHandler=1 channelName=AC//DC/Live returnCode=l",
             "error id=768 msg=invalid\\schannel\\sid returnCode=l"},
            {"getChannelIDFromChannelNames scHandler=1 channelName=Games/Sub returnCode=l",
             "error id=0 msg=ok returnCode=l|result=3"},
        };
        for (const auto& command : commands) {
            check(controller.writeLine(command.request), std::string("sent: ") + command.request);
            const std::string got = readLine(controller);
            check(got == command.reply, std::string("answered: ") + command.request + " -> " + got);
        }
        // Both lookups, the failing one and "Games/Sub", reached the client. Only the first one's
        // arguments are inspected.
        auto lookups = host.calls(voice_host::slot::getChannelIDFromChannelNames);
        check(lookups.size() == 2 && lookups[0].arg("nameCount") == "2" && lookups[0].arg("name0") == "AC/DC" &&
                  lookups[0].arg("name1") == "Live",
              "channel path names as the client received them");

        // Several controllers at once, each on its own instance.
        pipe_test::PipeController others[5];
        // Each controller gets its own instance of the same pipe name while the first controller
        // stays connected.
        for (int i = 0; i < 5; ++i) {
            check(others[i].connect(name) && others[i].handshake(100 + i), "controller " + std::to_string(i + 2));
            others[i].writeLine("Connect");
            const std::string got = readLine(others[i]);
            // "Connect" with a capital letter is not recognised and gets error 256. Because the
            // request had no returnCode, the reply has no returnCode field.
            check(got == "error id=256 msg=command\\snot\\sfound", "unknown command answered: " + got);
        }

        auto onServerError = plugin.function<ServerErrorFn>("vxmplugin_onServerErrorEvent");
        // A return code of the form prefix, a number and then the controller's code is claimed by
        // the plug-in, which returns 1. The answer then reaches the first controller carrying its
        // own code, "late".
        check(onServerError && onServerError(1, "", 0, "PFX 1 late", "") == 1, "own answer taken");
        check(readLine(controller) == "error id=0 msg=ok returnCode=late", "late answer reached the controller");

        // A server request over the real pipe, and its late answer.
        host.clearCalls();
        check(controller.writeLine("requestClientMove scHandler=1 clientID=2 newChannelID=3 returnCode=mv"),
              "request sent");
        // The request reaches the client on the plug-in's side of the pipe and not on this thread,
        // so the test waits up to ten seconds for the call.
        const auto move = host.waitForCall(voice_host::slot::requestClientMove, std::chrono::seconds(10));
        check(move.has_value() && move->arg("clientID") == "2" && move->arg("newChannelID") == "3" &&
                  move->arg("password") == "" && move->arg("returnCode") == "PFX 1 mv",
              "request reached the client");
        if (move && move->arg("returnCode")) {
            // The return code the client received is answered with error 2568. That error has no
            // text in errorTexts, and the expected message is "error\s2568".
            check(onServerError(1, "", 2568, move->arg("returnCode")->c_str(), "") == 1, "request's answer taken");
            const std::string answer = readLine(controller);
            check(answer == "error id=2568 msg=error\\s2568 returnCode=mv", "late answer to the request: " + answer);
        }

        // Events whose ids and numbers arrive in whole 64-bit slots with the upper bits set, as a
        // caller of the Windows convention may leave them.
        const uint64_t garbage = 0xDEADBEEF5A5A0000ull;
        auto onMove = plugin.function<void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, const char*)>(
            "vxmplugin_onClientMoveEvent");
        auto onText =
            plugin.function<int (*)(uint64_t, uint64_t, uint64_t, uint64_t, const char*, const char*, const char*)>(
                "vxmplugin_onTextMessageEvent");
        auto onTalk =
            plugin.function<void (*)(uint64_t, uint64_t, uint64_t, uint64_t)>("vxmplugin_onTalkStatusChangeEvent");
        check(onMove && onText && onTalk, "event exports found");
        if (onMove && onText && onTalk) {
            // The expected line shows clientID=2 and visibility=0 from these values, so only the
            // low bits of each slot may count. "a b" is escaped to "a\sb".
            onMove(1, garbage | 2, 1, 2, 0xFFFFFFFF00000000ull, "a b");
            check(readLine(controller) ==
                      "notifyclientmoveevent schandlerid=1 clientID=2 oldChannelID=1 newChannelID=2 "
                      "visibility=0 moveMessage=a\\sb clientName=Alice",
                  "client move event");
            // The text "hi|" must come out with its pipe character escaped as "\p". The null
            // pointer fills the event's middle string argument.
            check(onText(1, garbage | 1, garbage | 65535, garbage | 2, "Alice", nullptr, "hi|") == 0,
                  "text message event returns 0");
            check(readLine(controller) ==
                      "notifytextmessageevent schandlerid=1 targetMode=1 toID=65535 fromID=2 "
                      "fromName=Alice message=hi\\p",
                  "text message event");
            // The status keeps only its low 1, the whisper flag becomes 0, and the id garbage | 7
            // becomes 7.
            onTalk(1, 0xFFFFFFFF00000001ull, 0xDEADBEEF00000000ull, garbage | 7);
            check(readLine(controller) ==
                      "notifytalkstatuschangeevent schandlerid=1 status=1 isReceivedWhisper=0 clientID=7",
                  "talk status event");
        }

        pipe_test::PipeController zero;
        // A handshake of four zero bytes is refused, and the server closes the pipe instead of
        // answering.
        check(zero.connect(name) && zero.writeRaw(std::string(4, '\0')), "zero handshake sent");
        check(zero.waitClosed(), "zero handshake closes the pipe");

        // A second server on the same name: the first instance cannot be created.
        auto second = std::make_shared<control::IPCServer>([](const StringRef&, uint32_t) {},
                                                           [](uint32_t) { return true; }, [](uint32_t) {});
        check(!second->start(), "second server on the same name fails to start");
        // The copy is loaded under another file name, so it is a separate module with its own
        // state. Its start returns 1 because the name is taken.
        voice_host::Plugin& copy = host.load(ownFolder() + "voxmere_control_plugin_copy.dll");
        check(copy.start() == 1, "second copy of the plug-in fails to start");

        check(controller.writeLine("connect version=1"), "still serving");
        check(readLine(controller) == "error id=0 msg=ok", "first plug-in unaffected");

        // The access list is read while the plug-in is still listening, so an instance is free to
        // open.
        checkAccessList(name);

        plugin.exports().shutdown();
        // Shutdown must close the first controller's pipe and also every one of the five others.
        check(controller.waitClosed(), "shutdown closes the pipe");
        for (auto& other : others) check(other.waitClosed(), "shutdown closes every pipe");

        // Started again, the plug-in gets the name back: nothing of the first run holds it.
        check(plugin.exports().init() == 0, "init after shutdown");
        pipe_test::PipeController again;
        check(again.connect(name) && again.handshake(9), "controller connects after a restart");
        check(again.writeLine("connect version=1"), "command after a restart sent");
        check(readLine(again) == "error id=0 msg=ok", "answered after a restart");
        // After this second shutdown the pipe name is free, which lets the next check's own parser
        // take it.
        plugin.shutdown();
        check(again.waitClosed(), "second shutdown closes the pipe");
        checkOneReadIsHeldAtTheBound(host);
        host.unloadAll();
        // Unloading happens before this check, so memory the host handed out is judged only after
        // every module is gone.
        check(host.memoryProblems().empty(), "host memory released exactly once: " + host.memoryProblems());
        check(problems.empty(), problems.empty() ? "no host problems" : "host problem: " + problems[0]);
    } catch (const std::exception& error) {
        // An exception counts as one failed check, and the report is still printed after it.
        check(false, std::string("exception: ") + error.what());
    }
    return wintest::report();
}
