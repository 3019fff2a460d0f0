// The event exports: one notification line per client event, sent to every admitted controller.
// Nothing is sent, and the client is not called, while no command processor runs.
#include <exception>
#include <memory>

#include "control_events.h"
#include "notification_line.h"
#include "parser.h"
#include "plugin_state.h"

using namespace control;

namespace {

// Builds the line and sends it. The processor is held from the start to the broadcast, so a
// shutdown meanwhile (the lookups call the client) frees nothing under the export.
template <typename Items>
void notify(uint64_t serverConnectionHandlerID, const char* word, const Items& items) noexcept {
    // notify is noexcept, so an exception escaping it would end the whole process through
    // std::terminate. The try keeps every failure, whether from a lookup, from toString or from
    // the broadcast, inside this call.
    try {
        // The processor is taken once into this local shared_ptr. Every later step uses this copy
        // rather than calling currentParser again, so all steps see the same processor.
        const std::shared_ptr<Parser> parser = currentParser();
        if (!parser) return;
        // The line starts with the event word and the connection ID. Every export passes its own
        // word, so its items lambda only has to add the event's own fields.
        NotificationLine line(word, serverConnectionHandlerID);
        // The lambdas capture the export's arguments by reference. That holds because items runs
        // here, before the export returns. Within a chain, the builder calls run left to right, in
        // the order written.
        items(line);
        // Sending happens only after every item has been added. So a throw while building the line
        // sends nothing at all, never a partial line.
        parser->broadcastNotification(line.toString());
    } catch (...) {
        // The client never learns of a failed notification.
    }
}

}  // namespace

// For a status change, the line carries the word notifyconnectstatuschange and the connection ID.
// It then adds status as the word connectStatusWord gives for newStatus, not the raw integer, and
// errorNumber through the id field.
VXM_PLUGIN_EXPORT void vxmplugin_onConnectStatusChangeEvent(uint64_t serverConnectionHandlerID, int newStatus,
                                                            unsigned int errorNumber) {
    notify(serverConnectionHandlerID, "notifyconnectstatuschange", [&](NotificationLine& line) {
        line.text("status", connectStatusWord(newStatus)).id("error", static_cast<anyID>(errorNumber));
    });
}

// The two IDs are copied from the arguments. channelName(channelID) is a lookup step and is
// chained after them.
VXM_PLUGIN_EXPORT void vxmplugin_onNewChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   uint64_t channelParentID) {
    notify(serverConnectionHandlerID, "notifynewchannelevent", [&](NotificationLine& line) {
        line.number("channelID", channelID).number("channelParentID", channelParentID).channelName(channelID);
    });
}

// Sends the same fields as the new-channel event, plus the invoker's ID, name and unique
// identifier. The channel name lookup again comes last.
VXM_PLUGIN_EXPORT void vxmplugin_onNewChannelCreatedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                          uint64_t channelParentID, anyID invokerID,
                                                          const char* invokerName,
                                                          const char* invokerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifynewchannelcreatedevent", [&](NotificationLine& line) {
        line.number("channelID", channelID)
            .number("channelParentID", channelParentID)
            .id("invokerID", invokerID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentifier", invokerUniqueIdentifier)
            .channelName(channelID);
    });
}

// Unlike creation, deletion makes no channel name lookup. It sends only the channel ID and the
// invoker's fields.
VXM_PLUGIN_EXPORT void vxmplugin_onDelChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   anyID invokerID, const char* invokerName,
                                                   const char* invokerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifydelchannelevent", [&](NotificationLine& line) {
        line.number("channelID", channelID)
            .id("invokerID", invokerID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentifier", invokerUniqueIdentifier);
    });
}

// Carries only the new parent. No old parent is among the arguments, and none is looked up.
VXM_PLUGIN_EXPORT void vxmplugin_onChannelMoveEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                    uint64_t newChannelParentID, anyID invokerID,
                                                    const char* invokerName, const char* invokerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifychannelmoveevent", [&](NotificationLine& line) {
        line.number("channelID", channelID)
            .number("newChannelParentID", newChannelParentID)
            .id("invokerID", invokerID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentifier", invokerUniqueIdentifier);
    });
}

// Only the channel ID goes out. What changed is not part of the line, so a controller must ask for
// it with the variable commands.
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID) {
    notify(serverConnectionHandlerID, "notifyupdatechannelevent",
           [&](NotificationLine& line) { line.number("channelID", channelID); });
}

// The edited variant adds the invoker's ID, name and unique identifier to the plain channel update
// above.
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateChannelEditedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                            anyID invokerID, const char* invokerName,
                                                            const char* invokerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifyupdatechanneleditedevent", [&](NotificationLine& line) {
        line.number("channelID", channelID)
            .id("invokerID", invokerID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentifier", invokerUniqueIdentifier);
    });
}

// Sends two id fields, clientID and invokerID, followed by the invoker's name and unique
// identifier as text.
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateClientEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                     anyID invokerID, const char* invokerName,
                                                     const char* invokerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifyupdateclientevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .id("invokerID", invokerID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentifier", invokerUniqueIdentifier);
    });
}

// clientName is given visibility as well as the client ID, so the name lookup receives both. Only
// this export and the subscription move below add a client name.
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                   uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                   const char* moveMessage) {
    notify(serverConnectionHandlerID, "notifyclientmoveevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .text("moveMessage", moveMessage)
            .clientName(clientID, visibility);
    });
}

// Sends the same fields as the move event above, except there is no move message.
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveSubscriptionEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                               uint64_t oldChannelID, uint64_t newChannelID,
                                                               int visibility) {
    notify(serverConnectionHandlerID, "notifyclientmovesubscriptionevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .clientName(clientID, visibility);
    });
}

// Timeout moves send the timeout message but make no client name lookup.
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveTimeoutEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                          uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                          const char* timeoutMessage) {
    notify(serverConnectionHandlerID, "notifyclientmovetimeoutevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .text("timeoutMessage", timeoutMessage);
    });
}

// The mover's ID, name and unique identifier sit between visibility and the move message. No name
// lookup is made.
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveMovedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                        uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                        anyID moverID, const char* moverName,
                                                        const char* moverUniqueIdentifier, const char* moveMessage) {
    notify(serverConnectionHandlerID, "notifyclientmovemovedevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .id("moverID", moverID)
            .text("moverName", moverName)
            .text("moverUniqueIdentifier", moverUniqueIdentifier)
            .text("moveMessage", moveMessage);
    });
}

// Uses the same field set as the server kick below. Only the word tells the two lines apart.
VXM_PLUGIN_EXPORT void vxmplugin_onClientKickFromChannelEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                              uint64_t oldChannelID, uint64_t newChannelID,
                                                              int visibility, anyID kickerID, const char* kickerName,
                                                              const char* kickerUniqueIdentifier,
                                                              const char* kickMessage) {
    notify(serverConnectionHandlerID, "notifyclientkickfromchannelevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .id("kickerID", kickerID)
            .text("kickerName", kickerName)
            .text("kickerUniqueIdentifier", kickerUniqueIdentifier)
            .text("kickMessage", kickMessage);
    });
}

// Matches the channel kick. The ban export further down adds time between the kicker's unique
// identifier and the message.
VXM_PLUGIN_EXPORT void vxmplugin_onClientKickFromServerEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                             uint64_t oldChannelID, uint64_t newChannelID,
                                                             int visibility, anyID kickerID, const char* kickerName,
                                                             const char* kickerUniqueIdentifier,
                                                             const char* kickMessage) {
    notify(serverConnectionHandlerID, "notifyclientkickfromserverevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .id("kickerID", kickerID)
            .text("kickerName", kickerName)
            .text("kickerUniqueIdentifier", kickerUniqueIdentifier)
            .text("kickMessage", kickMessage);
    });
}

// Sends one line per call, each with one identifier, ID and name. The finished export below
// carries no fields of its own.
VXM_PLUGIN_EXPORT void vxmplugin_onClientIDsEvent(uint64_t serverConnectionHandlerID,
                                                  const char* uniqueClientIdentifier, anyID clientID,
                                                  const char* clientName) {
    notify(serverConnectionHandlerID, "notifyclientidsevent", [&](NotificationLine& line) {
        line.text("uniqueClientIdentifier", uniqueClientIdentifier)
            .id("clientID", clientID)
            .text("clientName", clientName);
    });
}

// The empty lambda leaves the line with only the word and the connection ID.
VXM_PLUGIN_EXPORT void vxmplugin_onClientIDsFinishedEvent(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifyclientidsfinishedevent", [](NotificationLine&) {});
}

// The invoker is spelled editer in both the arguments and the field names, so controllers must
// read editerID, editerName and editerUniqueIdentifier.
VXM_PLUGIN_EXPORT void vxmplugin_onServerEditedEvent(uint64_t serverConnectionHandlerID, anyID editerID,
                                                     const char* editerName, const char* editerUniqueIdentifier) {
    notify(serverConnectionHandlerID, "notifyservereditedevent", [&](NotificationLine& line) {
        line.id("editerID", editerID)
            .text("editerName", editerName)
            .text("editerUniqueIdentifier", editerUniqueIdentifier);
    });
}

// Sends no fields: like the finished exports, only the word and the connection ID.
VXM_PLUGIN_EXPORT void vxmplugin_onServerUpdatedEvent(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifyserverupdatedevent", [](NotificationLine&) {});
}

// The shutdown message is the only field, sent as text exactly as passed.
VXM_PLUGIN_EXPORT void vxmplugin_onServerStopEvent(uint64_t serverConnectionHandlerID, const char* shutdownMessage) {
    notify(serverConnectionHandlerID, "notifyserverstopevent",
           [&](NotificationLine& line) { line.text("shutdownMessage", shutdownMessage); });
}

// Text message fields go out in argument order, with targetMode, toID and fromID all as id fields.
VXM_PLUGIN_EXPORT int vxmplugin_onTextMessageEvent(uint64_t serverConnectionHandlerID, anyID targetMode, anyID toID,
                                                   anyID fromID, const char* fromName, const char* fromUniqueIdentifier,
                                                   const char* message) {
    notify(serverConnectionHandlerID, "notifytextmessageevent", [&](NotificationLine& line) {
        line.id("targetMode", targetMode)
            .id("toID", toID)
            .id("fromID", fromID)
            .text("fromName", fromName)
            .text("fromUniqueIdentifier", fromUniqueIdentifier)
            .text("message", message);
    });
    // Always returns 0, whether notify sent a line, found no processor or caught a failure.
    return 0;
}

// status and isReceivedWhisper go out as plain integers, and clientID as an id.
VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t serverConnectionHandlerID, int status,
                                                         int isReceivedWhisper, anyID clientID) {
    notify(serverConnectionHandlerID, "notifytalkstatuschangeevent", [&](NotificationLine& line) {
        line.integer("status", status).integer("isReceivedWhisper", isReceivedWhisper).id("clientID", clientID);
    });
}

VXM_PLUGIN_EXPORT void vxmplugin_onIgnoredWhisperEvent(uint64_t serverConnectionHandlerID, anyID clientID) {
    notify(serverConnectionHandlerID, "notifyignoredwhisperevent",
           [&](NotificationLine& line) { line.id("clientID", clientID); });
}

// Subscribe and unsubscribe each send one line per call, holding one channel ID. A separate
// finished export sends a line with no fields.
VXM_PLUGIN_EXPORT void vxmplugin_onChannelSubscribeEvent(uint64_t serverConnectionHandlerID, uint64_t channelID) {
    notify(serverConnectionHandlerID, "notifychannelsubscribeevent",
           [&](NotificationLine& line) { line.number("channelID", channelID); });
}

VXM_PLUGIN_EXPORT void vxmplugin_onChannelSubscribeFinishedEvent(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifychannelsubscribefinishedevent", [](NotificationLine&) {});
}

VXM_PLUGIN_EXPORT void vxmplugin_onChannelUnsubscribeEvent(uint64_t serverConnectionHandlerID, uint64_t channelID) {
    notify(serverConnectionHandlerID, "notifychannelunsubscribeevent",
           [&](NotificationLine& line) { line.number("channelID", channelID); });
}

VXM_PLUGIN_EXPORT void vxmplugin_onChannelUnsubscribeFinishedEvent(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifychannelunsubscribefinishedevent", [](NotificationLine&) {});
}

// Sends only the channel ID, not the new description. The password-changed export below has the
// same shape.
VXM_PLUGIN_EXPORT void vxmplugin_onChannelDescriptionUpdateEvent(uint64_t serverConnectionHandlerID,
                                                                 uint64_t channelID) {
    notify(serverConnectionHandlerID, "notifychanneldescriptionupdateevent",
           [&](NotificationLine& line) { line.number("channelID", channelID); });
}

VXM_PLUGIN_EXPORT void vxmplugin_onChannelPasswordChangedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID) {
    notify(serverConnectionHandlerID, "notifychannelpasswordchangedevent",
           [&](NotificationLine& line) { line.number("channelID", channelID); });
}

// Sends the kick fields plus time, as a number field between the kicker's unique identifier and
// the kick message.
VXM_PLUGIN_EXPORT void vxmplugin_onClientBanFromServerEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            uint64_t oldChannelID, uint64_t newChannelID,
                                                            int visibility, anyID kickerID, const char* kickerName,
                                                            const char* kickerUniqueIdentifier, uint64_t time,
                                                            const char* kickMessage) {
    notify(serverConnectionHandlerID, "notifyclientbanfromserverevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .number("oldChannelID", oldChannelID)
            .number("newChannelID", newChannelID)
            .integer("visibility", visibility)
            .id("kickerID", kickerID)
            .text("kickerName", kickerName)
            .text("kickerUniqueIdentifier", kickerUniqueIdentifier)
            .number("time", time)
            .text("kickMessage", kickMessage);
    });
}

// The field name pokerUniqueIdentity is taken from the argument name, unlike the Identifier
// spelling other exports use.
VXM_PLUGIN_EXPORT int vxmplugin_onClientPokeEvent(uint64_t serverConnectionHandlerID, anyID fromClientID,
                                                  const char* pokerName, const char* pokerUniqueIdentity,
                                                  const char* message) {
    notify(serverConnectionHandlerID, "notifyclientpokeevent", [&](NotificationLine& line) {
        line.id("fromClientID", fromClientID)
            .text("pokerName", pokerName)
            .text("pokerUniqueIdentity", pokerUniqueIdentity)
            .text("message", message);
    });
    // Like the text message export, this returns 0 regardless of what notify did.
    return 0;
}

// flag goes out as an integer, and both old and new values as text, exactly as passed.
VXM_PLUGIN_EXPORT int vxmplugin_onClientSelfVariableUpdateEvent(uint64_t serverConnectionHandlerID, int flag,
                                                                const char* oldValue, const char* newValue) {
    notify(serverConnectionHandlerID, "notifyclientselfvariableupdateevent", [&](NotificationLine& line) {
        line.integer("flag", flag).text("oldValue", oldValue).text("newValue", newValue);
    });
    // The return is 0 on every path, so the controllers never affect what the client gets back.
    return 0;
}

// Chat closed and chat composing send the same two fields, under different words.
VXM_PLUGIN_EXPORT void vxmplugin_onClientChatClosedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                         const char* clientUniqueIdentity) {
    notify(serverConnectionHandlerID, "notifyclientchatclosedevent", [&](NotificationLine& line) {
        line.id("clientID", clientID).text("clientUniqueIdentity", clientUniqueIdentity);
    });
}

VXM_PLUGIN_EXPORT void vxmplugin_onClientChatComposingEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            const char* clientUniqueIdentity) {
    notify(serverConnectionHandlerID, "notifyclientchatcomposingevent", [&](NotificationLine& line) {
        line.id("clientID", clientID).text("clientUniqueIdentity", clientUniqueIdentity);
    });
}

// This export and the two below pair uniqueClientIdentifier with clientDatabaseID. The two name
// variants add clientNickName last.
VXM_PLUGIN_EXPORT void vxmplugin_onClientDBIDfromUIDEvent(uint64_t serverConnectionHandlerID,
                                                          const char* uniqueClientIdentifier,
                                                          uint64_t clientDatabaseID) {
    notify(serverConnectionHandlerID, "notifyclientdbidfromuidevent", [&](NotificationLine& line) {
        line.text("uniqueClientIdentifier", uniqueClientIdentifier).number("clientDatabaseID", clientDatabaseID);
    });
}

VXM_PLUGIN_EXPORT void vxmplugin_onClientNamefromUIDEvent(uint64_t serverConnectionHandlerID,
                                                          const char* uniqueClientIdentifier, uint64_t clientDatabaseID,
                                                          const char* clientNickName) {
    notify(serverConnectionHandlerID, "notifyclientnamefromuidevent", [&](NotificationLine& line) {
        line.text("uniqueClientIdentifier", uniqueClientIdentifier)
            .number("clientDatabaseID", clientDatabaseID)
            .text("clientNickName", clientNickName);
    });
}

VXM_PLUGIN_EXPORT void vxmplugin_onClientNamefromDBIDEvent(uint64_t serverConnectionHandlerID,
                                                           const char* uniqueClientIdentifier,
                                                           uint64_t clientDatabaseID, const char* clientNickName) {
    notify(serverConnectionHandlerID, "notifyclientnamefromdbidevent", [&](NotificationLine& line) {
        line.text("uniqueClientIdentifier", uniqueClientIdentifier)
            .number("clientDatabaseID", clientDatabaseID)
            .text("clientNickName", clientNickName);
    });
}

// Keyed by clientID instead of a database ID, with the nickname last.
VXM_PLUGIN_EXPORT void vxmplugin_onClientUIDfromClientIDEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                              const char* uniqueClientIdentifier,
                                                              const char* clientNickName) {
    notify(serverConnectionHandlerID, "notifyclientuidfromclientidevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .text("uniqueClientIdentifier", uniqueClientIdentifier)
            .text("clientNickName", clientNickName);
    });
}

// Both database IDs and the timestamp are number fields, while the two names and the reason are
// text.
VXM_PLUGIN_EXPORT void vxmplugin_onComplainListEvent(uint64_t serverConnectionHandlerID,
                                                     uint64_t targetClientDatabaseID, const char* targetClientNickName,
                                                     uint64_t fromClientDatabaseID, const char* fromClientNickName,
                                                     const char* complainReason, uint64_t timestamp) {
    notify(serverConnectionHandlerID, "notifycomplainlistevent", [&](NotificationLine& line) {
        line.number("targetClientDatabaseID", targetClientDatabaseID)
            .text("targetClientNickName", targetClientNickName)
            .number("fromClientDatabaseID", fromClientDatabaseID)
            .text("fromClientNickName", fromClientNickName)
            .text("complainReason", complainReason)
            .number("timestamp", timestamp);
    });
}

// Sends thirteen fields in argument order. numberOfEnforcements is the only one that uses the
// integer field; banid, the two times and invokercldbid use the number field.
VXM_PLUGIN_EXPORT void vxmplugin_onBanListEvent(uint64_t serverConnectionHandlerID, uint64_t banid, const char* ip,
                                                const char* name, const char* uid, const char* myvxid,
                                                uint64_t creationTime, uint64_t durationTime, const char* invokerName,
                                                uint64_t invokercldbid, const char* invokeruid, const char* reason,
                                                int numberOfEnforcements, const char* lastNickName) {
    notify(serverConnectionHandlerID, "notifybanlistevent", [&](NotificationLine& line) {
        line.number("banid", banid)
            .text("ip", ip)
            .text("name", name)
            .text("uid", uid)
            .text("myvxid", myvxid)
            .number("creationTime", creationTime)
            .number("durationTime", durationTime)
            .text("invokerName", invokerName)
            .number("invokercldbid", invokercldbid)
            .text("invokeruid", invokeruid)
            .text("reason", reason)
            .integer("numberOfEnforcements", numberOfEnforcements)
            .text("lastNickName", lastNickName);
    });
}

// The key is sent as a single text field, as passed.
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyAddEvent(uint64_t serverConnectionHandlerID, const char* privilegeKey) {
    notify(serverConnectionHandlerID, "notifyprivilegekeyaddevent",
           [&](NotificationLine& line) { line.text("privilegeKey", privilegeKey); });
}

// privilegeKeyType is an integer field, while both key IDs and the creation time are number
// fields.
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyListEvent(uint64_t serverConnectionHandlerID, const char* privilegeKey,
                                                         int privilegeKeyType, uint64_t privilegeKeyID,
                                                         uint64_t privilegeKeyID2, uint64_t privilegeKeyCreated,
                                                         const char* privilegeKeyDescription) {
    notify(serverConnectionHandlerID, "notifyprivilegekeylistevent", [&](NotificationLine& line) {
        line.text("privilegeKey", privilegeKey)
            .integer("privilegeKeyType", privilegeKeyType)
            .number("privilegeKeyID", privilegeKeyID)
            .number("privilegeKeyID2", privilegeKeyID2)
            .number("privilegeKeyCreated", privilegeKeyCreated)
            .text("privilegeKeyDescription", privilegeKeyDescription);
    });
}

// Sends no fields, like the other finished exports.
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyListFinishedEvent(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifyprivilegekeylistfinishedevent", [](NotificationLine&) {});
}

// Sends eight fields in argument order. The password and targetChannelPW go out as text fields.
VXM_PLUGIN_EXPORT void vxmplugin_onServerTemporaryPasswordListEvent(
    uint64_t serverConnectionHandlerID, const char* clientNickname, const char* uniqueClientIdentifier,
    const char* description, const char* password, uint64_t timestampStart, uint64_t timestampEnd,
    uint64_t targetChannelID, const char* targetChannelPW) {
    notify(serverConnectionHandlerID, "notifyservertemporarypasswordlistevent", [&](NotificationLine& line) {
        line.text("clientNickname", clientNickname)
            .text("uniqueClientIdentifier", uniqueClientIdentifier)
            .text("description", description)
            .text("password", password)
            .number("timestampStart", timestampStart)
            .number("timestampEnd", timestampEnd)
            .number("targetChannelID", targetChannelID)
            .text("targetChannelPW", targetChannelPW);
    });
}

// Like notifyconnectstatuschange, this word has no event suffix. Each word is written out in its
// own call, not derived from the export's name.
VXM_PLUGIN_EXPORT void vxmplugin_currentServerConnectionChanged(uint64_t serverConnectionHandlerID) {
    notify(serverConnectionHandlerID, "notifycurrentserverconnectionchanged", [](NotificationLine&) {});
}

// The word adds an event suffix that the export's name lacks, so it is
// notifyclientdisplaynamechangedevent.
VXM_PLUGIN_EXPORT void vxmplugin_onClientDisplayNameChanged(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            const char* displayName,
                                                            const char* uniqueClientIdentifier) {
    notify(serverConnectionHandlerID, "notifyclientdisplaynamechangedevent", [&](NotificationLine& line) {
        line.id("clientID", clientID)
            .text("displayName", displayName)
            .text("uniqueClientIdentifier", uniqueClientIdentifier);
    });
}

// tempPassword is sent as text between the channel ID and the invoker fields.
VXM_PLUGIN_EXPORT void vxmplugin_onPrivateChannelCreatedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                              const char* tempPassword, anyID invokerClientID,
                                                              const char* invokerName,
                                                              const char* invokerUniqueIdentity) {
    notify(serverConnectionHandlerID, "notifyprivatechannelcreatedevent", [&](NotificationLine& line) {
        line.number("channelID", channelID)
            .text("tempPassword", tempPassword)
            .id("invokerClientID", invokerClientID)
            .text("invokerName", invokerName)
            .text("invokerUniqueIdentity", invokerUniqueIdentity);
    });
}

// isPrioritySpeaker goes out as an integer and channelID as a number, after the client's id.
VXM_PLUGIN_EXPORT void vxmplugin_onClientPrioritySpeakerChangedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                                     uint64_t channelID, int isPrioritySpeaker) {
    notify(serverConnectionHandlerID, "notifyclientpriorityspeakerchangedevent", [&](NotificationLine& line) {
        line.id("clientID", clientID).number("channelID", channelID).integer("isPrioritySpeaker", isPrioritySpeaker);
    });
}
