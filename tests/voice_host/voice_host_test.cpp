// Tests of the stand-in voice client: loader, table, recorder, scripting, tracked allocator and the
// simulated client, through the fixture plug-in and by calling the table directly.
#include "voice_host.h"
#include "voice_host_gtest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

using namespace voice_host;
using namespace std::chrono_literals;

namespace {

// A host whose problems are collected, for tests that provoke them on purpose.
struct CollectingHost {
    VoiceHost host;
    std::vector<std::string> seen;
    std::mutex mutex;
    CollectingHost() {
        // The handler replaces the default one, which fails the running test, so problems a test
        // provokes on purpose end up in seen instead. The mutex guards seen because table entries
        // may be called from several threads at once, as fixture_logFromThreads does.
        host.setProblemHandler([this](const std::string& problem) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(problem);
        });
    }
};

// Problems fail the test through the default handler of voice_host_gtest.h.
class VoiceHostTest : public ::testing::Test {
protected:
    // Unloading first runs each loaded plug-in's shutdown, so whatever it releases there is
    // counted before the memory check. Any piece still outstanding after that fails the test.
    void TearDown() override {
        host.unloadAll();
        EXPECT_EQ(host.memoryProblems(), "");
    }
    VoiceHost host;
    // Declared after host, so it is built from the host that already exists. The copy only serves
    // while that host lives, as the singleton test shows.
    HostFunctionTable t = host.table();
};

// ----- loader -----

TEST_F(VoiceHostTest, LoadsFixtureAndResolvesExports) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    const Plugin::Exports& e = plugin.exports();
    EXPECT_STREQ(e.name(), "Fixture");
    EXPECT_STREQ(e.version(), "0.1");
    // The fixture returns kPluginApiVersion, so this pins that constant as well as the loader's
    // lookup of the export.
    EXPECT_EQ(e.apiVersion(), 23);
    EXPECT_STREQ(e.author(), "Test");
    ASSERT_NE(e.requestAutoload, nullptr);
    EXPECT_EQ(e.requestAutoload(), 1);
    EXPECT_NE(e.setFunctionPointersExtra, nullptr);
    // Optional exports the fixture does not define resolve to null rather than failing the load;
    // only a missing required export such as vxmplugin_init is refused (see the next test).
    EXPECT_EQ(e.offersConfigure, nullptr);
    EXPECT_EQ(e.configure, nullptr);
    // This id is what registerPluginID hands the fixture, and it becomes part of the return code
    // prefix checked in the start test.
    EXPECT_EQ(plugin.id(), "voice_host_fixture");
    EXPECT_EQ(plugin.symbol("vxmplugin_noSuchExport"), nullptr);
    EXPECT_EQ(plugin.function<void()>("vxmplugin_noSuchExport"), nullptr);
    // Only the exports are visible.
    EXPECT_EQ(plugin.symbol("_ZN12_GLOBAL__N_13logEPKc"), nullptr);
}

TEST_F(VoiceHostTest, RefusesMissingLibraryAndMissingCommonExport) {
    try {
        // The error text has to name the path, so a test that fails to load says which library it
        // was.
        host.load("/nonexistent/folder/plugin.so");
        FAIL() << "loading a missing library succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/folder/plugin.so"), std::string::npos) << error.what();
    }
    try {
        host.load(INCOMPLETE_FIXTURE_PATH);
        FAIL() << "a plug-in without vxmplugin_init was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("does not export vxmplugin_init"), std::string::npos) << error.what();
    }
}

TEST_F(VoiceHostTest, StartFollowsClientOrderAndShutdownRunsOnce) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    // The fixture's start order is fixed: registerPluginID asks the table for a prefix into a
    // 128-byte buffer, then vxmplugin_init logs once. That makes exactly two recorded calls, and
    // the maxLen of 128 in the first is the fixture's buffer size.
    ASSERT_EQ(plugin.start(), 0);
    EXPECT_TRUE(plugin.started());
    std::vector<Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, slot::makeReturnCodePrefix);
    EXPECT_EQ(calls[0].arg("pluginID"), "voice_host_fixture");
    EXPECT_EQ(calls[0].arg("maxLen"), "128");
    EXPECT_EQ(calls[1].entry, "writeLogLine");
    EXPECT_EQ(calls[1].arg("message"), "Fixture started");
    EXPECT_EQ(calls[1].arg("channel"), "Fixture");
    EXPECT_EQ(calls[1].arg("level"), "4");
    EXPECT_EQ(calls[1].arg("logID"), "0");
    // The prefix is "rc", the id and "_": for the id voice_host_fixture it is
    // "rcvoice_host_fixture_", just as "plug" gives "rcplug_" in the buffer test.
    EXPECT_STREQ(plugin.function<const char*()>("fixture_prefix")(), "rcvoice_host_fixture_");

    // The extra function reached the plug-in too.
    EXPECT_EQ(plugin.function<unsigned(uint64_t, const char*)>("fixture_flushPrivate")(0, "tag 1"), 0u);
    ASSERT_EQ(host.calls(slot::flushPrivateChannelCreation).size(), 1u);
    EXPECT_EQ(host.lastReturnCode(), "tag 1");

    // The second call must do nothing: only one "Fixture stopped" line may follow the start log,
    // making two writeLogLine calls in all.
    plugin.shutdown();
    plugin.shutdown();
    EXPECT_FALSE(plugin.started());
    std::vector<Call> logs = host.calls(slot::writeLogLine);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].arg("message"), "Fixture stopped");
}

TEST_F(VoiceHostTest, FailedInitIsReportedAndShutdownStillRuns) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    // The fixture's vxmplugin_init returns g_initResult, so start passes this 1 straight through.
    plugin.function<void(int)>("fixture_setInitResult")(1);
    EXPECT_EQ(plugin.start(), 1);
    // Shutdown still runs for a plug-in whose init failed; its stop line is the last log.
    host.unloadAll();
    EXPECT_EQ(host.calls(slot::writeLogLine).back().arg("message"), "Fixture stopped");
}

TEST_F(VoiceHostTest, ClientIdInA32BitSlotKeepsItsLow16Bits) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    auto wide = plugin.function<unsigned(uint32_t)>("fixture_clientId");
    // The export is called through a 32-bit signature but takes anyID, so the high bits are
    // dropped: 0x12345 keeps 0x2345 and 0xFFFFFFFF keeps 0xFFFF.
    EXPECT_EQ(wide(0x12345u), 0x2345u);
    EXPECT_EQ(wide(0xFFFFFFFFu), 0xFFFFu);
}

// ----- the table -----

TEST(VoiceHostTable, EveryReservedSlotTrapsAndNamedSlotsServe) {
    const std::set<int> reserved = [] {
        // The single slots and the five ranges add up to 13 + 30 + 17 + 23 + 5 + 7 = 95, which the
        // assertion below checks so that an edit to the list is noticed.
        std::set<int> slots = {2, 3, 40, 41, 46, 57, 105, 172, 174, 175, 179, 180, 192};
        for (int i = 7; i <= 36; ++i) slots.insert(i);
        for (int i = 113; i <= 129; ++i) slots.insert(i);
        for (int i = 147; i <= 169; ++i) slots.insert(i);
        for (int i = 184; i <= 188; ++i) slots.insert(i);
        for (int i = 194; i <= 200; ++i) slots.insert(i);
        return slots;
    }();
    ASSERT_EQ(reserved.size(), 95u);
    CollectingHost c;
    HostFunctionTable t = c.host.table();
    void (*entries[210])(void);
    // The table is read as 210 pointer-sized function slots, the same way fixture_callSlot does,
    // so any slot can be called by index without arguments.
    std::memcpy(entries, &t, sizeof entries);
    for (int n : reserved) entries[n]();
    std::vector<Call> calls = c.host.calls();
    ASSERT_EQ(calls.size(), reserved.size());
    std::size_t i = 0;
    for (int n : reserved) {
        // Calls come back in the order they were made, and a std::set iterates in ascending order,
        // so the i-th recorded call must be the i-th reserved slot.
        EXPECT_EQ(calls[i].slot, n);
        EXPECT_TRUE(calls[i].trapped);
        EXPECT_EQ(c.seen.at(i), "unexpected slot " + std::to_string(n));
        ++i;
    }
    // Every slot is filled, and each named slot has its own function.
    std::set<void*> distinct;
    for (int n = 0; n < 210; ++n) {
        ASSERT_NE(entries[n], nullptr) << "slot " << n;
        distinct.insert(reinterpret_cast<void*>(entries[n]));
    }
    // 210 distinct addresses means no two slots share a function, reserved ones included. That is
    // what lets a trap name the exact slot that was called.
    EXPECT_EQ(distinct.size(), 210u);
}

TEST(VoiceHostTable, ProblemsFailTheRunningTestByDefault) {
    VoiceHost host;
    HostFunctionTable t = host.table();
    // Without a handler of its own, the host turns each problem into a nonfatal gtest failure
    // whose text starts with "voice host: ".
    EXPECT_NONFATAL_FAILURE(t.reserved002(), "voice host: unexpected slot 2");
    int local = 0;
    EXPECT_NONFATAL_FAILURE(t.releaseHostMemory(&local), "voice host: release of a pointer never handed out");
}

TEST(VoiceHostTable, PluginCallingAReservedSlotFailsTheTest) {
    CollectingHost c;
    Plugin& plugin = c.host.load(FIXTURE_PATH);
    plugin.start();
    // Slot 57 is in the reserved list, so a plug-in calling it yields exactly one problem, and
    // problems() holds the same list the handler saw.
    plugin.function<void(int)>("fixture_callSlot")(57);
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0], "unexpected slot 57");
    EXPECT_EQ(c.host.problems(), c.seen);
}

TEST(VoiceHostTable, TrappedNamedSlotFailsAndDoesNothing) {
    CollectingHost c;
    // Trapping a named slot makes it answer kTrapped without touching its output; the problem text
    // names getClientID's slot number. Passing false restores the normal behaviour, which writes
    // the own client id 1.
    c.host.trapSlot(slot::getClientID);
    anyID id = 77;
    EXPECT_EQ(c.host.table().getClientID(1, &id), kTrapped);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(c.seen, std::vector<std::string>{"unexpected slot 73"});
    c.host.trapSlot(slot::getClientID, false);
    EXPECT_EQ(c.host.table().getClientID(1, &id), 0u);
    EXPECT_EQ(id, 1);
}

TEST(VoiceHostSingleton, OneActiveHostAndNoHostAfterwards) {
    HostFunctionTable t;
    {
        VoiceHost host;
        t = host.table();
        // Only one host may exist at a time; a second one throws while the first stays usable.
        EXPECT_THROW(VoiceHost second, std::logic_error);
        anyID id = 0;
        EXPECT_EQ(t.getClientID(1, &id), 0u);  // the first one still serves
    }
    anyID id = 5;
    // The old table copy outlives its host: calls then answer kNoHost and write nothing, and once
    // a new host exists the same copy serves again.
    EXPECT_EQ(t.getClientID(1, &id), kNoHost);
    EXPECT_EQ(id, 5);
    VoiceHost again;  // a new host may come after the old one is gone
    EXPECT_EQ(t.getClientID(1, &id), 0u);
}

// ----- recorder -----

TEST_F(VoiceHostTest, RecorderKeepsNullApartFromEmptyAndKeepsReturnCodes) {
    // A null text is recorded as a missing value and an empty one as "", so tests can tell the two
    // apart.
    t.writeLogLine(nullptr, 2, "", 0);
    t.requestClientMove(1, 2, 3, "", "rc 1 tag");
    // The id array ends at its first 0, so 9 after it is never read; the recorded text is "2,7".
    t.requestMuteClients(1, std::vector<anyID>{2, 7, 0, 9}.data(), nullptr);
    std::vector<Call> calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].arg("message").has_value());
    EXPECT_EQ(calls[0].arg("channel"), "");
    EXPECT_EQ(calls[1].arg("password"), "");
    EXPECT_EQ(calls[1].arg("returnCode"), "rc 1 tag");
    EXPECT_EQ(calls[2].arg("clientIDArray"), "2,7");  // the first 0 ends the array
    EXPECT_FALSE(calls[2].arg("returnCode").has_value());
    // lastReturnCode() without a slot gives the latest non-null code across all slots; with a slot
    // it gives that slot's own, which here was null.
    EXPECT_EQ(host.lastReturnCode(), "rc 1 tag");               // the latest non-null one
    EXPECT_FALSE(host.lastReturnCode(slot::requestMuteClients)); // that slot's was null
    // Asking for an argument the entry does not have throws instead of returning an empty value,
    // so a misspelt name cannot pass as a null.
    EXPECT_THROW(calls[1].arg("noSuchArgument"), std::out_of_range);
}

TEST_F(VoiceHostTest, RecorderFormatsNumbersArraysAndVectors) {
    Vector3 position{1.5f, -2.0f, 0.1f};
    // A null vector pointer leaves its argument empty; the set ones are written with the shortest
    // decimal form, so -2.0f becomes "-2" and 0.1f becomes "0.1".
    t.systemset3DListenerAttributes(1, &position, nullptr, &position);
    t.systemset3DSettings(1, 0.5f, 0.3f);
    uint32_t ids[] = {178, 5};
    int32_t values[] = {1, -3};
    t.grantChannelClientPermissions(1, 2, 12, ids, values, 2, "x");
    const char* path[] = {"Games", "Sub", ""};
    uint64_t channel = 0;
    // The name path ends at its empty string, so nameCount is 2. Games/Sub resolves to channel 3
    // in the default world.
    EXPECT_EQ(t.getChannelIDFromChannelNames(1, path, &channel), 0u);
    EXPECT_EQ(channel, 3u);
    t.requestClientKickFromServer(1, 65535, "bye", "r");
    std::vector<Call> calls = host.calls();
    EXPECT_EQ(calls[0].arg("position"), "1.5,-2,0.1");
    EXPECT_FALSE(calls[0].arg("forward"));
    EXPECT_EQ(calls[1].arg("distanceFactor"), "0.5");
    EXPECT_EQ(calls[1].arg("rolloffScale"), "0.3");
    EXPECT_EQ(calls[2].arg("permissionIDArray"), "178,5");
    EXPECT_EQ(calls[2].arg("permissionValueArray"), "1,-3");
    EXPECT_EQ(calls[3].arg("nameCount"), "2");
    EXPECT_EQ(calls[3].arg("name0"), "Games");
    EXPECT_EQ(calls[3].arg("name1"), "Sub");
    EXPECT_EQ(calls[4].arg("clientID"), "65535");
}

TEST_F(VoiceHostTest, RecorderIsThreadSafeAndCanBeAwaited) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    plugin.start();
    std::thread waiter([&] {
        // The waiter starts before any line is logged, so waitForCall has to notice a matching
        // call that arrives later, while 8 threads record concurrently.
        auto found = host.waitForCall(slot::writeLogLine, 10s, [](const Call& call) {
            return call.arg("message") == "thread 3 line 199";
        });
        EXPECT_TRUE(found.has_value()) << "the last line of thread 3 never arrived";
    });
    plugin.function<void(int, int)>("fixture_logFromThreads")(8, 200);
    waiter.join();
    // 8 threads of 200 lines each, plus the "Fixture started" line from init: 1601 calls, so none
    // was lost under contention.
    EXPECT_EQ(host.calls(slot::writeLogLine).size(), 1u + 8 * 200);
    EXPECT_FALSE(host.waitForCall(slot::reportHotkeyEvent, 10ms).has_value());
}

TEST_F(VoiceHostTest, ObserverSeesEveryCallAfterItIsRecorded) {
    std::vector<std::string> seen;
    // The observer runs after the call is recorded and outside the recorder's lock; callCount()
    // would otherwise block here.
    host.setCallObserver([&](const Call& call) {
        seen.push_back(call.entry);
        EXPECT_GE(host.callCount(), 1u);  // the lock is free again
    });
    t.requestChannelSubscribeAll(1, "a");
    // An empty function removes the observer, so the second request is recorded but not seen.
    host.setCallObserver({});
    t.requestChannelSubscribeAll(1, "b");
    EXPECT_EQ(seen, std::vector<std::string>{"requestChannelSubscribeAll"});
    host.clearCalls();
    EXPECT_EQ(host.callCount(), 0u);
}

// ----- scripted results -----

TEST_F(VoiceHostTest, ScriptedResultsComeBeforeTheSimulationAndWriteNothing) {
    host.setResult(slot::getClientID, 1794);
    // Queued results are used up first, in order, and then the set result repeats. A scripted
    // result skips the simulation, so id keeps 99.
    host.queueResult(slot::getClientID, 5);
    host.queueResult(slot::getClientID, 6);
    anyID id = 99;
    EXPECT_EQ(t.getClientID(1, &id), 5u);
    EXPECT_EQ(t.getClientID(1, &id), 6u);
    EXPECT_EQ(t.getClientID(1, &id), 1794u);
    EXPECT_EQ(id, 99);
    // Setting the result back to 0 lets the simulated client write the own client id 1 again; the
    // third recorded call still shows 1794.
    host.setResult(slot::getClientID, 0);
    EXPECT_EQ(t.getClientID(1, &id), 0u);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(host.calls(slot::getClientID)[2].result, 1794u);

    char* text = nullptr;
    // A scripted failure of a text entry hands out no memory, so there is nothing to release.
    host.setResult(slot::getClientVersion, 7);
    EXPECT_EQ(t.getClientVersion(&text), 7u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(host.outstandingAllocations(), 0u);
}

TEST_F(VoiceHostTest, ErrorTextsAndTheirFailingMode) {
    Plugin& plugin = host.load(FIXTURE_PATH);
    plugin.start();
    auto errorText = plugin.function<const char*(unsigned)>("fixture_errorText");
    EXPECT_STREQ(errorText(0), "ok");
    EXPECT_STREQ(errorText(1538), "invalid parameter");
    // Codes without a text of their own read "error <code>" unless the world supplies one.
    EXPECT_STREQ(errorText(4242), "error 4242");
    host.edit([](World& w) { w.errorTexts[4242] = "custom"; });
    EXPECT_STREQ(errorText(4242), "custom");
    // With lookupErrorMessage failing, the fixture returns its empty text instead of copying.
    host.setResult(slot::lookupErrorMessage, 1);
    EXPECT_STREQ(errorText(1538), "");
    EXPECT_EQ(host.calls(slot::lookupErrorMessage).back().result, 1u);
}

// ----- tracked allocator -----

TEST(VoiceHostMemory, CatchesMissingDoubleAndUnknownReleases) {
    CollectingHost c;
    Plugin& plugin = c.host.load(FIXTURE_PATH);
    plugin.start();
    EXPECT_STREQ(plugin.function<const char*()>("fixture_clientVersion")(), "3.5.0 [Build: 1700000000]");
    EXPECT_EQ(c.host.memoryProblems(), "");

    // A missing release is not a problem at the moment it happens: it only shows in
    // memoryProblems() and the outstanding count, and the handler stays silent.
    plugin.function<void()>("fixture_leakClientVersion")();
    EXPECT_EQ(c.host.outstandingAllocations(), 1u);
    EXPECT_EQ(c.host.memoryProblems(), "never released: client version text (entry 0)\n");
    EXPECT_TRUE(c.seen.empty());

    // A second release is reported at once through the handler, naming what was handed out and
    // which entry handed it out.
    plugin.function<void()>("fixture_releaseClientVersionTwice")();
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0].rfind("double release of client version text (entry 0)", 0), 0u) << c.seen[0];

    int local = 0;
    c.host.table().releaseHostMemory(&local);
    // Both the pointer that was never handed out and the null release reach the handler, which
    // brings seen to three.
    c.host.table().releaseHostMemory(nullptr);
    ASSERT_EQ(c.seen.size(), 3u);
    EXPECT_EQ(c.seen[1].rfind("release of a pointer never handed out", 0), 0u) << c.seen[1];
    std::string problems = c.host.memoryProblems();
    EXPECT_NE(problems.find("double release"), std::string::npos);
    EXPECT_NE(problems.find("never handed out"), std::string::npos);
    EXPECT_NE(problems.find("never released"), std::string::npos);
}

TEST(VoiceHostMemory, WithoutRecordingNothingIsKeptAndFaultsAreStillSeen) {
    CollectingHost c;
    // With recording off, calls are neither kept nor counted but still reach the observer. 100
    // rounds of version plus release make 200 observed calls, while allocations are still tracked.
    c.host.setRecording(false);
    int observed = 0;
    c.host.setCallObserver([&](const Call&) { ++observed; });
    HostFunctionTable t = c.host.table();
    for (int i = 0; i < 100; ++i) {
        char* text = nullptr;
        ASSERT_EQ(t.getClientVersion(&text), 0u);
        t.releaseHostMemory(text);
    }
    EXPECT_EQ(c.host.callCount(), 0u);
    EXPECT_EQ(observed, 200);
    // Released pieces are dropped rather than kept, so 100 matched pairs leave no problems behind.
    EXPECT_EQ(c.host.memoryProblems(), "") << "released pieces are gone, not kept";
    char* leaked = nullptr;
    ASSERT_EQ(t.getClientVersion(&leaked), 0u);
    EXPECT_EQ(c.host.outstandingAllocations(), 1u);
    EXPECT_EQ(c.host.memoryProblems(), "never released: client version text (entry 0)\n");
    int local = 0;
    t.releaseHostMemory(&local);
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0].rfind("release of a pointer never handed out", 0), 0u) << c.seen[0];
    // The leaked piece can still be released later, which brings the outstanding count back to 0.
    t.releaseHostMemory(leaked);
    EXPECT_EQ(c.host.outstandingAllocations(), 0u);
}

TEST_F(VoiceHostTest, ReleasedMemoryIsPoisoned) {
    char* text = nullptr;
    ASSERT_EQ(t.getServerVariableAsString(1, 1, &text), 0u);
    EXPECT_STREQ(text, "Test Server");
    t.releaseHostMemory(text);
    // The tracked allocator fills a released piece with 0xDD, so text read after its release no
    // longer looks like the old value.
    EXPECT_EQ(static_cast<unsigned char>(text[0]), 0xDDu);
}

// Releases a bookmark tree the way a plug-in must: every name, uuid and list, lists after their items.
void releaseTree(const HostFunctionTable& t, BookmarkList* list, std::vector<std::string>& seen, int depth = 0) {
    // Each item's content is released before its name, and the list itself only after all its
    // items, since the items live inside it. A folder's content is a nested list that is walked
    // recursively.
    for (int32_t i = 0; i < list->count; ++i) {
        BookmarkItem& item = list->items[i];
        // The seen entries mark depth with '>' and end folders with "/" and leaves with "=" plus
        // their content, which is what the expected list compares.
        seen.push_back(std::string(depth, '>') + item.name + (item.isFolder ? "/" : "=" + std::string(static_cast<const char*>(item.content))));
        if (item.isFolder) {
            releaseTree(t, static_cast<BookmarkList*>(item.content), seen, depth + 1);
        } else {
            t.releaseHostMemory(item.content);
        }
        t.releaseHostMemory(const_cast<char*>(item.name));
    }
    t.releaseHostMemory(list);
}

TEST_F(VoiceHostTest, BookmarkTreeAndProfilesAreHandedOutPieceByPiece) {
    host.edit([](World& w) { w.bookmarks.push_back(SimBookmark{"Empty", true, "", {}}); });
    BookmarkList* list = nullptr;
    ASSERT_EQ(t.getbookmarklist(&list), 0u);
    // The default world has Home and the folder Friends holding Alice's; the test adds the empty
    // folder Empty. That makes 3 lists (the root, Friends, Empty), 4 names and 2 uuids for the two
    // leaves.
    EXPECT_EQ(host.outstandingAllocations(), 9u);  // 3 lists, 4 names, 2 uuids
    std::vector<std::string> seen;
    releaseTree(t, list, seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"Home=bm-home", "Friends/", ">Alice's=bm-alice", "Empty/"}));

    int32_t defaultIndex = 7;
    char** names = nullptr;
    host.edit([](World& w) { w.profiles[2] = SimProfiles{{"Keys", "Other"}, 1}; });
    // The profile names come as a null-terminated array; each name and the array are released
    // separately.
    ASSERT_EQ(t.getprofilelist(2, &defaultIndex, &names), 0u);
    EXPECT_EQ(defaultIndex, 1);
    ASSERT_STREQ(names[0], "Keys");
    ASSERT_STREQ(names[1], "Other");
    EXPECT_EQ(names[2], nullptr);
    t.releaseHostMemory(names[0]);
    t.releaseHostMemory(names[1]);
    t.releaseHostMemory(names);
    // Unknown and negative profile indexes both give kNotFound.
    EXPECT_EQ(t.getprofilelist(5, &defaultIndex, &names), kNotFound);
    EXPECT_EQ(t.getprofilelist(-1, &defaultIndex, &names), kNotFound);
}

TEST(VoiceHostMemory, FailedEntryHandsOutNothing) {
    CollectingHost c;
    // Folders nested deeper than the simulated client serves: it fails after building the upper lists.
    c.host.edit([](World& w) {
        SimBookmark deepest{"leaf", false, "bm-leaf", {}};
        // 80 nested folders with a leaf at the bottom go deeper than the simulated client builds,
        // so the entry fails partway through.
        for (int i = 0; i < 80; ++i) deepest = SimBookmark{"folder", true, "", {deepest}};
        w.bookmarks.push_back(deepest);
    });
    BookmarkList* list = nullptr;
    EXPECT_NE(c.host.table().getbookmarklist(&list), 0u);
    // On failure the output stays null and the lists built so far are released again, leaving
    // nothing outstanding. The failure is still reported once through the handler.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(c.host.outstandingAllocations(), 0u);
    EXPECT_EQ(c.host.memoryProblems(), "");
    ASSERT_EQ(c.seen.size(), 1u);
    EXPECT_EQ(c.seen[0].rfind("entry getbookmarklist failed", 0), 0u) << c.seen[0];
}

// ----- buffers -----

struct BufferCase {
    const char* entry;
    std::function<void(const HostFunctionTable&, char*, std::size_t)> call;
    // The host's folders have no fixed text, so those cases take their expected value from the
    // host at run time.
    std::string normal;  // what a buffer of ample size receives (empty: the host's folder)
};

TEST_F(VoiceHostTest, BufferEntriesStayWithinMaxLenAndFillModeFillsCompletely) {
    std::vector<BufferCase> cases = {
        {"queryConfigFolder", [](const HostFunctionTable& t, char* b, std::size_t n) { t.queryConfigFolder(b, n); },
         host.configFolder()},
        {"queryPluginFolder", [](const HostFunctionTable& t, char* b, std::size_t n) { t.queryPluginFolder(b, n, "id"); },
         host.pluginFolder()},
        {"makeReturnCodePrefix",
         [](const HostFunctionTable& t, char* b, std::size_t n) { t.makeReturnCodePrefix("plug", b, n); }, "rcplug_"},
        {"getServerConnectInfo host",
         [](const HostFunctionTable& t, char* b, std::size_t n) {
             char password[600];
             uint16_t port = 0;
             t.getServerConnectInfo(1, b, &port, password, n);
         },
         "127.0.0.1"},
        {"getChannelConnectInfo path",
         [](const HostFunctionTable& t, char* b, std::size_t n) {
             char password[600];
             t.getChannelConnectInfo(1, 3, b, password, n);
         },
         "Games/Sub"},
        {"getClientDisplayName",
         [](const HostFunctionTable& t, char* b, std::size_t n) { t.getClientDisplayName(1, 2, b, n); }, "Alice"},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.entry);
        char buffer[600];
        host.setFillBuffers(false);
        std::memset(buffer, '#', sizeof buffer);
        // The '#' fill shows how far an entry wrote: with maxLen 512 it writes the normal text and
        // its NUL.
        c.call(t, buffer, 512);
        EXPECT_EQ(std::string(buffer), c.normal);

        std::memset(buffer, '#', sizeof buffer);
        c.call(t, buffer, 4);  // cut to 3 bytes and the NUL
        EXPECT_EQ(std::string(buffer), c.normal.substr(0, 3));
        EXPECT_EQ(buffer[4], '#');

        // Fill mode pads the text to the whole buffer: 511 bytes and a NUL for maxLen 512,
        // starting with the normal text, and byte 512 stays untouched.
        host.setFillBuffers(true);
        std::memset(buffer, '#', sizeof buffer);
        c.call(t, buffer, 512);
        EXPECT_EQ(std::strlen(buffer), 511u);
        EXPECT_EQ(std::string(buffer, c.normal.size()), c.normal);
        EXPECT_EQ(buffer[512], '#');
    }
}

// ----- the simulated client -----

TEST(VoiceHostFolders, FoldersExistEndWithSeparatorAndGoAwayWithTheHost) {
    std::string config, plugins;
    {
        VoiceHost host;
        config = host.configFolder();
        plugins = host.pluginFolder();
        ASSERT_TRUE(std::filesystem::is_directory(config));
        ASSERT_TRUE(std::filesystem::is_directory(plugins));
        EXPECT_EQ(config.back(), '/');
        EXPECT_EQ(plugins.back(), '/');
        // Both folders end in '/', are distinct directories, and are removed when the host is
        // destroyed.
        EXPECT_NE(config, plugins);
    }
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(plugins));
}

TEST_F(VoiceHostTest, ListsAreZeroTerminatedAndReleased) {
    anyID* clients = nullptr;
    // Lists end with a 0 entry rather than coming with a count, so the default world's clients 1
    // and 2 are followed by 0.
    ASSERT_EQ(t.getClientList(1, &clients), 0u);
    EXPECT_EQ(clients[0], 1);
    EXPECT_EQ(clients[1], 2);
    EXPECT_EQ(clients[2], 0);
    t.releaseHostMemory(clients);

    uint64_t* channels = nullptr;
    ASSERT_EQ(t.getChannelList(1, &channels), 0u);
    EXPECT_EQ((std::vector<uint64_t>{channels[0], channels[1], channels[2], channels[3]}),
              (std::vector<uint64_t>{1, 2, 3, 0}));
    t.releaseHostMemory(channels);

    // Channel 3 has no clients, so its list is just the terminating 0.
    ASSERT_EQ(t.getChannelClientList(1, 3, &clients), 0u);  // an empty channel: just the 0
    EXPECT_EQ(clients[0], 0);
    t.releaseHostMemory(clients);

    uint64_t* connections = nullptr;
    ASSERT_EQ(t.getServerConnectionHandlerList(&connections), 0u);
    EXPECT_EQ(connections[0], 1u);
    EXPECT_EQ(connections[1], 0u);
    t.releaseHostMemory(connections);
    EXPECT_EQ(t.getCurrentServerConnectionHandlerID(), 1u);
}

TEST_F(VoiceHostTest, VariablesReadAndWrite) {
    int32_t i = 0;
    uint64_t u = 0;
    char* s = nullptr;
    ASSERT_EQ(t.getClientVariableAsUInt64(1, 2, 32, &u), 0u);
    EXPECT_EQ(u, 12u);
    ASSERT_EQ(t.getClientVariableAsString(1, 2, 1, &s), 0u);
    EXPECT_STREQ(s, "Alice");
    t.releaseHostMemory(s);
    // A variable that was never set reads as 0 instead of failing.
    ASSERT_EQ(t.getClientVariableAsInt(1, 2, 38, &i), 0u);  // never set: 0
    EXPECT_EQ(i, 0);

    ASSERT_EQ(t.setClientSelfVariableAsString(1, 1, "New Name"), 0u);
    ASSERT_EQ(t.setClientSelfVariableAsInt(1, 5, -1), 0u);
    ASSERT_EQ(t.getClientSelfVariableAsString(1, 1, &s), 0u);
    EXPECT_STREQ(s, "New Name");
    t.releaseHostMemory(s);
    ASSERT_EQ(t.getClientSelfVariableAsInt(1, 5, &i), 0u);
    EXPECT_EQ(i, -1);
    // The -1 stored by the own client is read back through the UInt64 entry as UINT64_MAX, so both
    // entries share one stored value.
    ASSERT_EQ(t.getClientVariableAsUInt64(1, 1, 5, &u), 0u);
    EXPECT_EQ(u, UINT64_MAX);

    ASSERT_EQ(t.getChannelVariableAsString(1, 2, 0, &s), 0u);
    EXPECT_STREQ(s, "Games");
    t.releaseHostMemory(s);
    ASSERT_EQ(t.getChannelVariableAsUInt64(1, 2, 8, &u), 0u);
    EXPECT_EQ(u, 1u);
    // Connection variables are kept as text and parsed when read, which is why 0.125 is written as
    // "0.125".
    host.edit([](World& w) { w.connections[1].clients[2].connectionVariables[7] = "0.125"; });
    double d = 0;
    ASSERT_EQ(t.getConnectionVariableAsDouble(1, 2, 7, &d), 0u);
    EXPECT_EQ(d, 0.125);
    float f = -1;
    ASSERT_EQ(t.setPlaybackConfigValue(1, "volume_modifier", "-6.5"), 0u);
    ASSERT_EQ(t.getPlaybackConfigValueAsFloat(1, "volume_modifier", &f), 0u);
    EXPECT_EQ(f, -6.5f);
    EXPECT_EQ(t.getPlaybackConfigValueAsFloat(1, "nope", &f), kNotFound);
}

TEST_F(VoiceHostTest, UnknownIdsGiveErrorsAndWriteNothing) {
    uint64_t u = 42;
    int32_t i = 42;
    anyID id = 42;
    char* s = nullptr;
    struct Case {
        const char* what;
        HostErrorCode result;
        HostErrorCode expected;
    };
    // Each call runs once while the array is built; the checks after the loop show that no failing
    // call wrote its output.
    Case cases[] = {
        {"client variable, unknown connection", t.getClientVariableAsUInt64(9, 1, 32, &u), kNoConnection},
        {"client variable, unknown client", t.getClientVariableAsUInt64(1, 9, 32, &u), kNoClient},
        {"channel variable, unknown channel", t.getChannelVariableAsInt(1, 9, 0, &i), kNoChannel},
        {"channel of client, unknown client", t.getChannelOfClient(1, 9, &u), kNoClient},
        {"parent of channel, unknown channel", t.getParentChannelOfChannel(1, 9, &u), kNoChannel},
        {"status, unknown connection", t.getConnectionStatus(9, &i), kNoConnection},
        {"server variable, unknown connection", t.getServerVariableAsString(9, 1, &s), kNoConnection},
        {"request, unknown connection", t.requestClientPoke(9, 1, "hi", "rc"), kNoConnection},
        {"build number, unknown connection", t.serverBuildNumber(9, &u), kNoConnection},
        {"path, unknown channel", t.getChannelIDFromChannelNames(1, std::vector<const char*>{"Nope", ""}.data(), &u), kNoChannel},
        {"permission, unknown name", t.getClientNeededPermission(1, "i_nope", &i), kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(s, nullptr);
    // Without an own client the connection counts as not connected, and getClientID leaves id
    // untouched.
    host.edit([](World& w) { w.connections[1].ownClient = 0; });
    EXPECT_EQ(t.getClientID(1, &id), kNotConnected);
    EXPECT_EQ(id, 42);
}

TEST_F(VoiceHostTest, PropertyFlagsPermissionsAndBuildNumber) {
    std::size_t flag = 0;
    EXPECT_EQ(t.clientPropertyFlagByName("client_nickname", &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(t.channelPropertyFlagByName("channel_flag_are_subscribed", &flag), 0u);
    EXPECT_EQ(flag, 26u);
    EXPECT_EQ(t.serverPropertyFlagByName("server_name", &flag), 0u);
    EXPECT_EQ(flag, 1u);
    // Names must match exactly: an escaped form or the empty name is refused.
    EXPECT_NE(t.clientPropertyFlagByName("client_nickname\\s", &flag), 0u);
    EXPECT_NE(t.serverPropertyFlagByName("", &flag), 0u);
    uint32_t permission = 0;
    EXPECT_EQ(t.getPermissionIDByName(1, "b_client_priority_speaker", &permission), 0u);
    EXPECT_EQ(permission, 178u);
    uint64_t build = 0;
    host.edit([](World& w) { w.connections[1].buildNumber = 14689; });
    EXPECT_EQ(t.serverBuildNumber(1, &build), 0u);
    EXPECT_EQ(build, 14689u);
    int32_t status = -1;
    host.edit([](World& w) { w.connections[1].status = STATUS_CONNECTING; });
    EXPECT_EQ(t.getConnectionStatus(1, &status), 0u);
    EXPECT_EQ(status, 1);
}

TEST_F(VoiceHostTest, ChannelCreationAndConnecting) {
    // Channel id 0 edits the pending new channel; the flush creates it as channel 4, the next
    // after 1 to 3, under parent 2, and clears the pending variables.
    ASSERT_EQ(t.setChannelVariableAsString(1, 0, 0, "Private"), 0u);
    ASSERT_EQ(t.setChannelVariableAsInt(1, 0, 14, 1), 0u);
    ASSERT_EQ(host.flushPrivateChannelCreationFunction()(1, 2, "rc 3"), 0u);
    World w = host.world();
    ASSERT_EQ(w.connections[1].channels.count(4), 1u);
    EXPECT_EQ(w.connections[1].channels[4].parent, 2u);
    EXPECT_EQ(w.connections[1].channels[4].variables[0], "Private");
    EXPECT_TRUE(w.connections[1].newChannel.variables.empty());
    // Flushing under a parent that does not exist fails with kNoChannel.
    EXPECT_EQ(t.flushChannelCreation(1, 99, "rc"), kNoChannel);

    uint64_t sch = 0;
    // Tab choice 0 opens a new connection, 2 here, which also becomes the current one; choice 1
    // uses the current tab.
    ASSERT_EQ(t.guiconnect(0, "", "example.org", "pw", "Nick", "", "", "", "", "", "", "", "", "", &sch), 0u);
    EXPECT_EQ(sch, 2u);
    EXPECT_EQ(t.getCurrentServerConnectionHandlerID(), 2u);
    w = host.world();
    EXPECT_EQ(w.connections[2].host, "example.org");
    EXPECT_EQ(w.connections[2].status, STATUS_CONNECTING);
    ASSERT_EQ(t.guiconnect(1, "", "other.org", "", "Nick", "", "", "", "", "", "", "", "", "", &sch), 0u);
    EXPECT_EQ(sch, 2u);  // the current tab
    ASSERT_EQ(t.disconnectfromserver(2, "bye"), 0u);
    ASSERT_EQ(t.guiconnectbookmark(2, "bm-alice", &sch), 0u);
    // Choice 2 reuses the current tab only when it is not connected: after the disconnect tab 2 is
    // reused, and once it is connected again a new tab 3 is opened.
    EXPECT_EQ(sch, 2u);  // the current tab is not connected, so it is reused
    ASSERT_EQ(t.guiconnectbookmark(2, "bm-home", &sch), 0u);
    EXPECT_EQ(sch, 3u);
    EXPECT_EQ(t.guiconnectbookmark(1, "bm-none", &sch), kNotFound);
    // A tab choice of 3 is outside the accepted ones and is refused with ERR_PARAM_INVALID.
    EXPECT_EQ(t.guiconnect(3, "", "x", "", "", "", "", "", "", "", "", "", "", "", &sch), ERR_PARAM_INVALID);

    ASSERT_EQ(t.createbookmark("bm-new", "New", "new.org", "", "", "", "", "", "", "", "", "", "", ""), 0u);
    // A bookmark created at run time can be connected to by its uuid like the default ones; choice
    // 0 opens tab 4.
    ASSERT_EQ(t.guiconnectbookmark(0, "bm-new", &sch), 0u);
    EXPECT_EQ(sch, 4u);
}

}  // namespace
