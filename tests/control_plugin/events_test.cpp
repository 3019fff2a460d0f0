// Event notifications of the shipped library: the exact line of every event, texts null, empty and
// escaped, the name look-ups, the order two controllers see, and a shutdown that meets an export
// still waiting in a look-up.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control_events.h"
#include "plugin_fixture.h"

namespace {

using control_test::LoadedPluginTest;
using pipe_test::PipeController;
using voice_host::Call;
namespace slot = voice_host::slot;
using namespace std::chrono_literals;

// Tests that every event export of the loaded library writes one exact text line to each connected
// pipe controller. A table of rows is built from the exports' own function types. A generic caller
// makes up arguments for each parameter type, calls the export through whole 64-bit slots and
// builds the line it expects, which the tests compare with lines read from two controllers. Other
// tests cover the connection status words, name look-ups and giving their texts back, order over
// 500 calls, silence before start and after shutdown, and a shutdown that meets an export blocked
// in a look-up.
enum class TextMode { Null, Empty, Escaped };
// Which name look-up an event adds after its arguments: None adds nothing, ChannelName appends the
// channelName item and ClientName the clientName item.
enum class Lookup { None, ChannelName, ClientName };

// Upper bits the export must ignore: ids and 32-bit numbers travel in 64-bit argument slots.
constexpr uint64_t kGarbage = 0xDEADBEEF00000000ull;

// One argument of an event export, made from its type and position: what is passed (integers in a
// whole 64-bit slot) and what the line must show for it.
struct Argument {
    // What goes in the 64-bit slot for an integer parameter, upper bits included, so the export
    // has to cut it to its own width.
    uint64_t wide = 0;
    // Backs the pointer handed to a text parameter, so the Argument must outlive the export call;
    // callWith keeps its vector alive across it.
    std::string text;
    // Passes nullptr, and the expected line then leaves out the key as well as the value.
    bool null = false;
    std::string shown;  // the item's value; empty: the bare key
};

// Builds one argument from its parameter type and position. A uint64_t at position 2 is
// 18446744073709551002, near the top of the range so any truncation shows. An integer of type
// anyID at position 0 is kGarbage | 0x5A0000 | 100 and must show as "100". An int at position 1 is
// kGarbage | 0xFFFFFFF8 and must show as "-8", so the export has to read the low 32 bits as
// signed.
template <typename T>
Argument argumentFor(std::size_t position, TextMode mode) {
    Argument a;
    (void)mode;
    // A signed copy of the position, so that -7 - n stays a negative int.
    const int n = static_cast<int>(position);
    if constexpr (std::is_same<T, uint64_t>::value) {
        a.wide = 18446744073709551000ull + position;
        a.shown = std::to_string(a.wide);
    } else if constexpr (std::is_same<T, anyID>::value) {
        a.wide = kGarbage | 0x5A0000u | static_cast<uint64_t>(100 + n);
        a.shown = std::to_string(100 + n);
    } else if constexpr (std::is_same<T, int>::value) {
        a.wide = kGarbage | static_cast<uint32_t>(-7 - n);
        a.shown = std::to_string(-7 - n);
    } else {
        // Any other parameter type fails to compile, so an export with a new parameter type needs
        // its own branch here.
        static_assert(std::is_same<T, const char*>::value, "an event argument type");
        // In Null mode nothing is passed and nothing shown. In Empty mode text and shown both stay
        // empty, so the line carries the bare key with no "=".
        a.null = mode == TextMode::Null;
        if (mode == TextMode::Escaped) {
            // One text that holds every character the line escapes. The position suffix keeps the
            // texts of one event apart.
            a.text = "a b|c\nd\\e/" + std::to_string(n);
            a.shown = "a\\sb\\pc\\nd\\\\e\\/" + std::to_string(n);
        }
    }
    return a;
}

// The 64-bit slot type of an argument, the same register or stack slot on both targets.
template <typename T>
using Wide = std::conditional_t<std::is_same<T, const char*>::value, const char*, uint64_t>;

// Declared early because CallFn names EventRow in its parameter list.
struct EventRow;
using CallFn = std::string (*)(const EventRow& row, voice_host::Plugin& plugin, uint64_t sch, TextMode mode,
                               int& result);

// One table entry: the export to call, the expected line's first word and item keys, and the
// caller that knows the export's real signature.
struct EventRow {
    // The exported symbol name that callWith resolves in the plugin.
    std::string name;
    // The first word of the line the export must send.
    std::string word;
    std::vector<std::string> keys;  // one per argument after the server connection
    // Decides which look-up key callWith appends after the argument items.
    Lookup lookup;
    // Calls the export with made-up arguments; returns the line it must send. `result`: what an int
    // export returned (0 for the others).
    CallFn call;
};

// Left undefined, so a row whose export type is not a function pointer starting with a uint64_t
// fails to compile.
template <typename Fn>
struct Export;

// Splits off the leading server connection id; A holds the remaining parameter types, in order,
// for which arguments are made up.
template <typename R, typename... A>
struct Export<R (*)(uint64_t, A...)> {
    // Its signature matches CallFn, so event() can store &Export<Fn>::call in the row. It expands
    // one index per parameter.
    static std::string call(const EventRow& row, voice_host::Plugin& plugin, uint64_t sch, TextMode mode,
                            int& result) {
        return callWith(row, plugin, sch, mode, result, std::index_sequence_for<A...>());
    }

    template <std::size_t... I>
    static std::string callWith(const EventRow& row, voice_host::Plugin& plugin, uint64_t sch, TextMode mode,
                                int& result, std::index_sequence<I...>) {
        (void)mode;  // unused by events without arguments
        // Built once and held for the whole call, so the text pointers pass hands out stay valid.
        // A braced list evaluates its items left to right.
        const std::vector<Argument> args = {argumentFor<A>(I, mode)...};
        // Looks the export up with each integer widened to a 64-bit slot, so the upper bits carry
        // garbage the export must ignore.
        auto fn = plugin.function<R (*)(uint64_t, Wide<A>...)>(row.name.c_str());
        // A missing export throws, which fails the running test and names the export.
        if (!fn) throw std::runtime_error("no export " + row.name);
        // Reset first so exports returning void report 0, as the tests expect from every export.
        result = 0;
        if constexpr (std::is_same<R, void>::value) {
            fn(sch, pass<A>(args[I])...);
        } else {
            result = fn(sch, pass<A>(args[I])...);
        }
        // Worked case: onServerStopEvent with sch 7 in Escaped mode expects "notifyserverstopevent
        // schandlerid=7 shutdownMessage=a\sb\pc\nd\\e\/0". In Empty mode it ends in the bare
        // "shutdownMessage", and in Null mode it is only the word and schandlerid.
        std::string line = row.word + " schandlerid=" + std::to_string(sch);
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A null text drops its whole item, key included.
            if (args[i].null) continue;
            // keys.at throws instead of reading past the end, though event() has already matched
            // the key count to the arity.
            line += " " + row.keys.at(i) + (args[i].shown.empty() ? "" : "=" + args[i].shown);
        }
        // The made-up ids name nothing the client knows: the look-up fails and leaves the bare key.
        if (row.lookup == Lookup::ChannelName) line += " channelName";
        // Look-up items always come after every argument item, with no value, because the made-up
        // ids are unknown to the client.
        if (row.lookup == Lookup::ClientName) line += " clientName";
        return line;
    }

    // Gives each parameter its slot value: the text pointer (or nullptr) for text, otherwise the
    // full 64-bit wide value.
    template <typename T>
    static Wide<T> pass(const Argument& a) {
        if constexpr (std::is_same<T, const char*>::value) {
            return a.null ? nullptr : a.text.c_str();
        } else {
            return a.wide;
        }
    }

    // The parameter count after the connection id, which event() checks against the number of
    // keys.
    static constexpr std::size_t arity = sizeof...(A);
};

// Pairs an export's type with its row. Fn is passed as decltype(&export) so that Export can take
// the signature apart.
template <typename Fn>
EventRow event(const char* name, const char* word, std::vector<std::string> keys, Lookup lookup = Lookup::None) {
    // A key count that differs from the arity throws logic_error while the table is built, so the
    // first eventRows() call fails and names the row.
    if (keys.size() != Export<Fn>::arity) throw std::logic_error(std::string("one key per argument: ") + name);
    return EventRow{name, word, std::move(keys), lookup, &Export<Fn>::call};
}

// The 46 events of one line each (the connection status has its own table below).
const std::vector<EventRow>& eventRows() {
    // Built on first use as a function-local static, so a bad row throws only when a test asks for
    // the table.
    static const std::vector<EventRow> rows = {
        event<decltype(&vxmplugin_onNewChannelEvent)>("vxmplugin_onNewChannelEvent", "notifynewchannelevent", {"channelID", "channelParentID"}, Lookup::ChannelName),
        event<decltype(&vxmplugin_onNewChannelCreatedEvent)>("vxmplugin_onNewChannelCreatedEvent", "notifynewchannelcreatedevent", {"channelID", "channelParentID", "invokerID", "invokerName", "invokerUniqueIdentifier"}, Lookup::ChannelName),
        event<decltype(&vxmplugin_onDelChannelEvent)>("vxmplugin_onDelChannelEvent", "notifydelchannelevent", {"channelID", "invokerID", "invokerName", "invokerUniqueIdentifier"}),
        event<decltype(&vxmplugin_onChannelMoveEvent)>("vxmplugin_onChannelMoveEvent", "notifychannelmoveevent", {"channelID", "newChannelParentID", "invokerID", "invokerName", "invokerUniqueIdentifier"}),
        event<decltype(&vxmplugin_onUpdateChannelEvent)>("vxmplugin_onUpdateChannelEvent", "notifyupdatechannelevent", {"channelID"}),
        event<decltype(&vxmplugin_onUpdateChannelEditedEvent)>("vxmplugin_onUpdateChannelEditedEvent", "notifyupdatechanneleditedevent", {"channelID", "invokerID", "invokerName", "invokerUniqueIdentifier"}),
        event<decltype(&vxmplugin_onUpdateClientEvent)>("vxmplugin_onUpdateClientEvent", "notifyupdateclientevent", {"clientID", "invokerID", "invokerName", "invokerUniqueIdentifier"}),
        event<decltype(&vxmplugin_onClientMoveEvent)>("vxmplugin_onClientMoveEvent", "notifyclientmoveevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "moveMessage"}, Lookup::ClientName),
        event<decltype(&vxmplugin_onClientMoveSubscriptionEvent)>("vxmplugin_onClientMoveSubscriptionEvent", "notifyclientmovesubscriptionevent", {"clientID", "oldChannelID", "newChannelID", "visibility"}, Lookup::ClientName),
        event<decltype(&vxmplugin_onClientMoveTimeoutEvent)>("vxmplugin_onClientMoveTimeoutEvent", "notifyclientmovetimeoutevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "timeoutMessage"}),
        event<decltype(&vxmplugin_onClientMoveMovedEvent)>("vxmplugin_onClientMoveMovedEvent", "notifyclientmovemovedevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "moverID", "moverName", "moverUniqueIdentifier", "moveMessage"}),
        event<decltype(&vxmplugin_onClientKickFromChannelEvent)>("vxmplugin_onClientKickFromChannelEvent", "notifyclientkickfromchannelevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "kickerID", "kickerName", "kickerUniqueIdentifier", "kickMessage"}),
        event<decltype(&vxmplugin_onClientKickFromServerEvent)>("vxmplugin_onClientKickFromServerEvent", "notifyclientkickfromserverevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "kickerID", "kickerName", "kickerUniqueIdentifier", "kickMessage"}),
        event<decltype(&vxmplugin_onClientIDsEvent)>("vxmplugin_onClientIDsEvent", "notifyclientidsevent", {"uniqueClientIdentifier", "clientID", "clientName"}),
        event<decltype(&vxmplugin_onClientIDsFinishedEvent)>("vxmplugin_onClientIDsFinishedEvent", "notifyclientidsfinishedevent", {}),
        event<decltype(&vxmplugin_onServerEditedEvent)>("vxmplugin_onServerEditedEvent", "notifyservereditedevent", {"editerID", "editerName", "editerUniqueIdentifier"}),
        event<decltype(&vxmplugin_onServerUpdatedEvent)>("vxmplugin_onServerUpdatedEvent", "notifyserverupdatedevent", {}),
        event<decltype(&vxmplugin_onServerStopEvent)>("vxmplugin_onServerStopEvent", "notifyserverstopevent", {"shutdownMessage"}),
        event<decltype(&vxmplugin_onTextMessageEvent)>("vxmplugin_onTextMessageEvent", "notifytextmessageevent", {"targetMode", "toID", "fromID", "fromName", "fromUniqueIdentifier", "message"}),
        event<decltype(&vxmplugin_onTalkStatusChangeEvent)>("vxmplugin_onTalkStatusChangeEvent", "notifytalkstatuschangeevent", {"status", "isReceivedWhisper", "clientID"}),
        event<decltype(&vxmplugin_onIgnoredWhisperEvent)>("vxmplugin_onIgnoredWhisperEvent", "notifyignoredwhisperevent", {"clientID"}),
        event<decltype(&vxmplugin_onChannelSubscribeEvent)>("vxmplugin_onChannelSubscribeEvent", "notifychannelsubscribeevent", {"channelID"}),
        event<decltype(&vxmplugin_onChannelSubscribeFinishedEvent)>("vxmplugin_onChannelSubscribeFinishedEvent", "notifychannelsubscribefinishedevent", {}),
        event<decltype(&vxmplugin_onChannelUnsubscribeEvent)>("vxmplugin_onChannelUnsubscribeEvent", "notifychannelunsubscribeevent", {"channelID"}),
        event<decltype(&vxmplugin_onChannelUnsubscribeFinishedEvent)>("vxmplugin_onChannelUnsubscribeFinishedEvent", "notifychannelunsubscribefinishedevent", {}),
        event<decltype(&vxmplugin_onChannelDescriptionUpdateEvent)>("vxmplugin_onChannelDescriptionUpdateEvent", "notifychanneldescriptionupdateevent", {"channelID"}),
        event<decltype(&vxmplugin_onChannelPasswordChangedEvent)>("vxmplugin_onChannelPasswordChangedEvent", "notifychannelpasswordchangedevent", {"channelID"}),
        event<decltype(&vxmplugin_onClientBanFromServerEvent)>("vxmplugin_onClientBanFromServerEvent", "notifyclientbanfromserverevent", {"clientID", "oldChannelID", "newChannelID", "visibility", "kickerID", "kickerName", "kickerUniqueIdentifier", "time", "kickMessage"}),
        event<decltype(&vxmplugin_onClientPokeEvent)>("vxmplugin_onClientPokeEvent", "notifyclientpokeevent", {"fromClientID", "pokerName", "pokerUniqueIdentity", "message"}),
        event<decltype(&vxmplugin_onClientSelfVariableUpdateEvent)>("vxmplugin_onClientSelfVariableUpdateEvent", "notifyclientselfvariableupdateevent", {"flag", "oldValue", "newValue"}),
        event<decltype(&vxmplugin_onClientChatClosedEvent)>("vxmplugin_onClientChatClosedEvent", "notifyclientchatclosedevent", {"clientID", "clientUniqueIdentity"}),
        event<decltype(&vxmplugin_onClientChatComposingEvent)>("vxmplugin_onClientChatComposingEvent", "notifyclientchatcomposingevent", {"clientID", "clientUniqueIdentity"}),
        event<decltype(&vxmplugin_onClientDBIDfromUIDEvent)>("vxmplugin_onClientDBIDfromUIDEvent", "notifyclientdbidfromuidevent", {"uniqueClientIdentifier", "clientDatabaseID"}),
        event<decltype(&vxmplugin_onClientNamefromUIDEvent)>("vxmplugin_onClientNamefromUIDEvent", "notifyclientnamefromuidevent", {"uniqueClientIdentifier", "clientDatabaseID", "clientNickName"}),
        event<decltype(&vxmplugin_onClientNamefromDBIDEvent)>("vxmplugin_onClientNamefromDBIDEvent", "notifyclientnamefromdbidevent", {"uniqueClientIdentifier", "clientDatabaseID", "clientNickName"}),
        event<decltype(&vxmplugin_onClientUIDfromClientIDEvent)>("vxmplugin_onClientUIDfromClientIDEvent", "notifyclientuidfromclientidevent", {"clientID", "uniqueClientIdentifier", "clientNickName"}),
        event<decltype(&vxmplugin_onComplainListEvent)>("vxmplugin_onComplainListEvent", "notifycomplainlistevent", {"targetClientDatabaseID", "targetClientNickName", "fromClientDatabaseID", "fromClientNickName", "complainReason", "timestamp"}),
        event<decltype(&vxmplugin_onBanListEvent)>("vxmplugin_onBanListEvent", "notifybanlistevent", {"banid", "ip", "name", "uid", "myvxid", "creationTime", "durationTime", "invokerName", "invokercldbid", "invokeruid", "reason", "numberOfEnforcements", "lastNickName"}),
        event<decltype(&vxmplugin_onPrivilegeKeyAddEvent)>("vxmplugin_onPrivilegeKeyAddEvent", "notifyprivilegekeyaddevent", {"privilegeKey"}),
        event<decltype(&vxmplugin_onPrivilegeKeyListEvent)>("vxmplugin_onPrivilegeKeyListEvent", "notifyprivilegekeylistevent", {"privilegeKey", "privilegeKeyType", "privilegeKeyID", "privilegeKeyID2", "privilegeKeyCreated", "privilegeKeyDescription"}),
        event<decltype(&vxmplugin_onPrivilegeKeyListFinishedEvent)>("vxmplugin_onPrivilegeKeyListFinishedEvent", "notifyprivilegekeylistfinishedevent", {}),
        event<decltype(&vxmplugin_onServerTemporaryPasswordListEvent)>("vxmplugin_onServerTemporaryPasswordListEvent", "notifyservertemporarypasswordlistevent", {"clientNickname", "uniqueClientIdentifier", "description", "password", "timestampStart", "timestampEnd", "targetChannelID", "targetChannelPW"}),
        event<decltype(&vxmplugin_currentServerConnectionChanged)>("vxmplugin_currentServerConnectionChanged", "notifycurrentserverconnectionchanged", {}),
        event<decltype(&vxmplugin_onClientDisplayNameChanged)>("vxmplugin_onClientDisplayNameChanged", "notifyclientdisplaynamechangedevent", {"clientID", "displayName", "uniqueClientIdentifier"}),
        event<decltype(&vxmplugin_onPrivateChannelCreatedEvent)>("vxmplugin_onPrivateChannelCreatedEvent", "notifyprivatechannelcreatedevent", {"channelID", "tempPassword", "invokerClientID", "invokerName", "invokerUniqueIdentity"}),
        event<decltype(&vxmplugin_onClientPrioritySpeakerChangedEvent)>("vxmplugin_onClientPrioritySpeakerChangedEvent", "notifyclientpriorityspeakerchangedevent", {"clientID", "channelID", "isPrioritySpeaker"}),
    };
    return rows;
}

class EventsTest : public LoadedPluginTest {
protected:
    // Starts the processor with no argument, then connects controllers 1 and 2. Each test that
    // reads lines calls this before raising events.
    void startWithControllers() {
        ASSERT_EQ(startWith(nullptr), 0);
        first = controller(1);
        second = controller(2);
    }
    // Both controllers must receive every line; reading from both checks the fan-out.
    PipeController first;
    PipeController second;
};

TEST_F(EventsTest, EveryEventSendsItsLineToEveryController) {
    startWithControllers();
    // Pins the table size, so adding or dropping a row without updating the count fails here.
    ASSERT_EQ(eventRows().size(), 46u);
    // Runs the whole table three times, once for each text mode, so every text parameter is seen
    // escaped, empty and null.
    for (TextMode mode : {TextMode::Escaped, TextMode::Empty, TextMode::Null}) {
        for (const EventRow& row : eventRows()) {
            int result = -1;
            // Connection id 7 appears in each expected line as schandlerid=7.
            const std::string expected = row.call(row, *plugin, 7, mode, result);
            // Int exports must return 0. Void exports leave result at 0 because callWith resets
            // it.
            EXPECT_EQ(result, 0) << row.name;
            EXPECT_EQ(readLine(first), expected) << row.name;
            EXPECT_EQ(readLine(second), expected) << row.name;
        }
    }
    // After all the expected reads, no extra line may follow on the first controller.
    EXPECT_TRUE(first.staysSilent(20ms));
}

TEST_F(EventsTest, ConnectionStatusWords) {
    startWithControllers();
    using Fn = void (*)(uint64_t, uint64_t, uint64_t);  // status and error number in whole 64-bit slots
    // Looked up with an explicit 64-bit signature, so garbage can be placed above both 32-bit
    // values.
    auto onStatus = plugin->function<Fn>("vxmplugin_onConnectStatusChangeEvent");
    ASSERT_NE(onStatus, nullptr);
    struct Case {
        int status;
        uint32_t error;
        const char* line;
    };
    // Statuses 0 to 4 have words and any other value, 5 or -1, gives "invalid". The expected error
    // keeps only its low 16 bits: 65537 shows as 1, while 1797 and 65535 stay as they are.
    const Case cases[] = {
        {0, 0, "notifyconnectstatuschange schandlerid=1 status=disconnected error=0"},
        {1, 1797, "notifyconnectstatuschange schandlerid=1 status=connecting error=1797"},
        {2, 0, "notifyconnectstatuschange schandlerid=1 status=connected error=0"},
        {3, 0, "notifyconnectstatuschange schandlerid=1 status=connection_establishing error=0"},
        {4, 0, "notifyconnectstatuschange schandlerid=1 status=connection_established error=0"},
        {5, 65537, "notifyconnectstatuschange schandlerid=1 status=invalid error=1"},
        {-1, 65535, "notifyconnectstatuschange schandlerid=1 status=invalid error=65535"},
    };
    for (const Case& c : cases) {
        // kGarbage fills the upper 32 bits of both values, and the expected lines must not show
        // it.
        onStatus(1, kGarbage | static_cast<uint32_t>(c.status), kGarbage | c.error);
        EXPECT_EQ(readLine(first), c.line);
        EXPECT_EQ(readLine(second), c.line);
    }
}

TEST_F(EventsTest, NamesAreLookedUpAndEveryTextGivenBack) {
    // Client 5 on connection 1 gets variable 1 "Bob B", the client variable number the look-ups
    // are checked to use. The space escapes to Bob\sB in the lines.
    host.edit([](voice_host::World& world) { world.connections[1].clients[5].variables[1] = "Bob B"; });
    startWithControllers();
    auto onMove = plugin->function<decltype(&vxmplugin_onClientMoveEvent)>("vxmplugin_onClientMoveEvent");
    auto onSubscription =
        plugin->function<decltype(&vxmplugin_onClientMoveSubscriptionEvent)>("vxmplugin_onClientMoveSubscriptionEvent");
    auto onNewChannel = plugin->function<decltype(&vxmplugin_onNewChannelEvent)>("vxmplugin_onNewChannelEvent");
    auto onCreated = plugin->function<decltype(&vxmplugin_onNewChannelCreatedEvent)>("vxmplugin_onNewChannelCreatedEvent");

    struct Case {
        std::function<void()> raise;
        const char* line;
        int lookups;  // look-up calls the event makes
    };
    // Visibility 2 expects no look-up and no clientName item, while visibilities 0 and 1 look up.
    // A null moveMessage drops its item and an empty one leaves the bare key. Unknown client 99
    // and channel 42 still make one look-up each but end in the bare key.
    const Case cases[] = {
        {[&] { onMove(1, 5, 2, 3, 0, nullptr); },
         "notifyclientmoveevent schandlerid=1 clientID=5 oldChannelID=2 newChannelID=3 visibility=0 clientName=Bob\\sB", 1},
        {[&] { onMove(1, 5, 2, 3, 2, nullptr); },
         "notifyclientmoveevent schandlerid=1 clientID=5 oldChannelID=2 newChannelID=3 visibility=2", 0},
        {[&] { onMove(1, 5, 2, 3, 1, ""); },
         "notifyclientmoveevent schandlerid=1 clientID=5 oldChannelID=2 newChannelID=3 visibility=1 moveMessage "
         "clientName=Bob\\sB", 1},
        {[&] { onMove(1, 99, 2, 3, 0, "bye"); },
         "notifyclientmoveevent schandlerid=1 clientID=99 oldChannelID=2 newChannelID=3 visibility=0 moveMessage=bye "
         "clientName", 1},
        {[&] { onSubscription(1, 2, 0, 1, 0); },
         "notifyclientmovesubscriptionevent schandlerid=1 clientID=2 oldChannelID=0 newChannelID=1 visibility=0 "
         "clientName=Alice", 1},
        {[&] { onSubscription(1, 2, 1, 0, 2); },
         "notifyclientmovesubscriptionevent schandlerid=1 clientID=2 oldChannelID=1 newChannelID=0 visibility=2", 0},
        {[&] { onNewChannel(1, 2, 0); }, "notifynewchannelevent schandlerid=1 channelID=2 channelParentID=0 channelName=Games", 1},
        {[&] { onNewChannel(1, 42, 0); }, "notifynewchannelevent schandlerid=1 channelID=42 channelParentID=0 channelName", 1},
        {[&] { onCreated(1, 3, 2, 1, "Me", "meUID="); },
         "notifynewchannelcreatedevent schandlerid=1 channelID=3 channelParentID=2 invokerID=1 invokerName=Me "
         "invokerUniqueIdentifier=meUID= channelName=Sub", 1},
    };
    for (const Case& c : cases) {
        // Clears the recorded host calls so each case counts only its own look-ups.
        host.clearCalls();
        c.raise();
        EXPECT_EQ(readLine(first), c.line);
        EXPECT_EQ(readLine(second), c.line);
        // Client and channel look-ups are added together, so a case that used the wrong kind would
        // still show up through the flag checks below.
        const std::size_t lookups =
            host.calls(slot::getClientVariableAsString).size() + host.calls(slot::getChannelVariableAsString).size();
        EXPECT_EQ(lookups, static_cast<std::size_t>(c.lookups)) << c.line;
        // Client names are read with variable flag 1 and channel names (next line) with flag 0.
        for (const Call& call : host.calls(slot::getClientVariableAsString)) EXPECT_EQ(call.arg("flag"), "1");
        for (const Call& call : host.calls(slot::getChannelVariableAsString)) EXPECT_EQ(call.arg("flag"), "0");
        // Every text a look-up returned must have been handed back to the host by the time the
        // line is sent.
        EXPECT_EQ(host.outstandingAllocations(), 0u) << "a looked-up text was not given back: " << c.line;
    }

    // A client that fails the look-up itself: the bare key, nothing to give back.
    host.setResult(slot::getClientVariableAsString, 1);
    onMove(1, 5, 2, 3, 0, nullptr);
    EXPECT_EQ(readLine(first),
              "notifyclientmoveevent schandlerid=1 clientID=5 oldChannelID=2 newChannelID=3 visibility=0 clientName");
    host.setResult(slot::getChannelVariableAsString, 1);
    onNewChannel(1, 2, 0);
    EXPECT_EQ(readLine(first), "notifynewchannelevent schandlerid=1 channelID=2 channelParentID=0 channelName");
}

TEST_F(EventsTest, ControllersSeeLinesInCallOrder) {
    startWithControllers();
    auto onSubscribe = plugin->function<decltype(&vxmplugin_onChannelSubscribeEvent)>("vxmplugin_onChannelSubscribeEvent");
    const int count = 500;
    // All 500 events are raised before any read, so the lines queue up and must come out in call
    // order.
    for (int i = 0; i < count; ++i) onSubscribe(1, static_cast<uint64_t>(i));
    // Controllers are drained one after the other, so the second one's lines wait until the first
    // is read out.
    for (PipeController* c : {&first, &second}) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(readLine(*c), "notifychannelsubscribeevent schandlerid=1 channelID=" + std::to_string(i));
    }
}

// Every export without a running processor: no host call, no line, 0 from the int exports.
void raiseEveryEvent(voice_host::Plugin& plugin) {
    // The expected lines are ignored here. Only the returned values are checked, along with the
    // host-call count the caller tests.
    for (const EventRow& row : eventRows()) {
        int result = -1;
        row.call(row, plugin, 1, TextMode::Escaped, result);
        EXPECT_EQ(result, 0) << row.name;
    }
    // The status export is not in the table, so it is raised separately with status 4.
    plugin.function<decltype(&vxmplugin_onConnectStatusChangeEvent)>("vxmplugin_onConnectStatusChangeEvent")(1, 4, 0);
}

TEST_F(EventsTest, NothingBeforeStartOrAfterShutdown) {
    // Wires the host functions and the plugin id without init, so the processor has not started.
    plugin->setFunctionPointers();
    plugin->registerPluginID(plugin->id());
    host.clearCalls();
    raiseEveryEvent(*plugin);
    // gtest evaluates the streamed message only when the check fails, so calls().at(0) is read
    // only when at least one call was recorded.
    EXPECT_EQ(host.callCount(), 0u) << "an export called the client before start: " << host.calls().at(0).entry;

    // A real start with one controller, shut down again, so the exports are then raised after a
    // finished shutdown.
    ASSERT_EQ(plugin->init(), 0);
    PipeController c = controller(1);
    plugin->shutdown();
    // Waits for the pipe to close, so shutdown has finished before the events are raised.
    ASSERT_TRUE(c.waitClosed());
    host.clearCalls();
    raiseEveryEvent(*plugin);
    EXPECT_EQ(host.callCount(), 0u) << "an export called the client after shutdown: " << host.calls().at(0).entry;
}

TEST_F(EventsTest, ShutdownWhileAnExportWaitsInALookUp) {
    startWithControllers();
    std::mutex mutex;
    std::condition_variable changed;
    bool inLookup = false;
    bool release = false;
    // Blocks any thread that enters a client name look-up until the main thread sets release, and
    // signals when it gets there.
    host.setCallObserver([&](const Call& call) {
        // Only client name look-ups block; every other host call passes straight through.
        if (call.slot != slot::getClientVariableAsString) return;
        std::unique_lock<std::mutex> lock(mutex);
        inLookup = true;
        changed.notify_all();
        // Bounded, so a broken test cannot hang; the main thread releases it long before.
        changed.wait_for(lock, 20s, [&] { return release; });
    });
    auto onMove = plugin->function<decltype(&vxmplugin_onClientMoveEvent)>("vxmplugin_onClientMoveEvent");
    // Visibility 0 makes the move export do a client name look-up, so this thread stops inside the
    // observer.
    std::thread event([&] { onMove(1, 2, 1, 2, 0, "m"); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Shutdown must start only once the export is inside its look-up.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inLookup; })) << "the export never reached its look-up";
    }
    // Shutdown is expected to close both pipes while the export is still blocked, without waiting
    // for it to return.
    plugin->shutdown();
    EXPECT_TRUE(first.waitClosed()) << "shutdown left the pipe open";
    EXPECT_TRUE(second.waitClosed());
    {
        // Setting release under the mutex means the observer's predicate cannot miss it between
        // its check and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Joined before the observer is cleared, so no blocked thread still refers to the local mutex
    // or flags.
    event.join();
    // Clears the observer before the locals it captures go out of scope.
    host.setCallObserver(nullptr);
    // The looked-up name was still given back; TearDown checks it.
    EXPECT_EQ(host.calls(slot::getClientVariableAsString).size(), 1u);
}

}  // namespace
