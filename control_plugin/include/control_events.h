// The 47 event exports of the control plug-in: each turns one client event into one notification
// line for every admitted controller. Declared once here, so every definition is checked against
// the same signature.
#pragma once

#include <cstdint>

#include "plugin_interface.h"

// Every export here takes the 64-bit connection handler id as its first parameter, the same width
// the command forms read from "scHandler". Client ids (anyID) are 16-bit and channel ids are
// 64-bit, matching the ClientID and ChannelID keys. Here newStatus is signed and errorNumber
// unsigned, so a definition that swaps them still compiles, with a silent conversion.
VXM_PLUGIN_EXPORT void vxmplugin_onConnectStatusChangeEvent(uint64_t serverConnectionHandlerID, int newStatus,
                                                            unsigned int errorNumber);
// channelID and channelParentID are both uint64_t, so a definition that swaps them compiles
// unnoticed.
VXM_PLUGIN_EXPORT void vxmplugin_onNewChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   uint64_t channelParentID);
// Adds the invoker triple of id, name and unique identifier. The delete, move, edit-channel and
// update-client events carry it in the same order.
VXM_PLUGIN_EXPORT void vxmplugin_onNewChannelCreatedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                          uint64_t channelParentID, anyID invokerID,
                                                          const char* invokerName, const char* invokerUniqueIdentifier);
VXM_PLUGIN_EXPORT void vxmplugin_onDelChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                   anyID invokerID, const char* invokerName,
                                                   const char* invokerUniqueIdentifier);
// Only the new parent is passed; the old one is not part of the signature.
VXM_PLUGIN_EXPORT void vxmplugin_onChannelMoveEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                    uint64_t newChannelParentID, anyID invokerID,
                                                    const char* invokerName, const char* invokerUniqueIdentifier);
// The plain form carries only the channel. The edited form on the next declaration adds who made
// the change.
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateChannelEvent(uint64_t serverConnectionHandlerID, uint64_t channelID);
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateChannelEditedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                            anyID invokerID, const char* invokerName,
                                                            const char* invokerUniqueIdentifier);
// clientID and invokerID are both anyID, so their order is checked only by position.
VXM_PLUGIN_EXPORT void vxmplugin_onUpdateClientEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                     anyID invokerID, const char* invokerName,
                                                     const char* invokerUniqueIdentifier);
// The four move events share the prefix clientID, oldChannelID, newChannelID, visibility. The
// subscription form ends there. The others append a text, and the moved form puts the mover triple
// before that text.
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                   uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                   const char* moveMessage);
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveSubscriptionEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                               uint64_t oldChannelID, uint64_t newChannelID,
                                                               int visibility);
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveTimeoutEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                          uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                          const char* timeoutMessage);
VXM_PLUGIN_EXPORT void vxmplugin_onClientMoveMovedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                        uint64_t oldChannelID, uint64_t newChannelID, int visibility,
                                                        anyID moverID, const char* moverName,
                                                        const char* moverUniqueIdentifier, const char* moveMessage);
// Both kick events and the ban event repeat the move prefix, then kicker id, name and unique
// identifier, then the message. The ban event alone inserts a 64-bit time before the message.
VXM_PLUGIN_EXPORT void vxmplugin_onClientKickFromChannelEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                              uint64_t oldChannelID, uint64_t newChannelID,
                                                              int visibility, anyID kickerID, const char* kickerName,
                                                              const char* kickerUniqueIdentifier,
                                                              const char* kickMessage);
VXM_PLUGIN_EXPORT void vxmplugin_onClientKickFromServerEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                             uint64_t oldChannelID, uint64_t newChannelID,
                                                             int visibility, anyID kickerID, const char* kickerName,
                                                             const char* kickerUniqueIdentifier,
                                                             const char* kickMessage);
// The unique identifier comes before clientID here, unlike the invoker triples, where the id
// leads.
VXM_PLUGIN_EXPORT void vxmplugin_onClientIDsEvent(uint64_t serverConnectionHandlerID,
                                                  const char* uniqueClientIdentifier, anyID clientID,
                                                  const char* clientName);
// Takes only the connection handler id. So do the other three "Finished" events,
// onServerUpdatedEvent and currentServerConnectionChanged.
VXM_PLUGIN_EXPORT void vxmplugin_onClientIDsFinishedEvent(uint64_t serverConnectionHandlerID);
VXM_PLUGIN_EXPORT void vxmplugin_onServerEditedEvent(uint64_t serverConnectionHandlerID, anyID editerID,
                                                     const char* editerName, const char* editerUniqueIdentifier);
VXM_PLUGIN_EXPORT void vxmplugin_onServerUpdatedEvent(uint64_t serverConnectionHandlerID);
VXM_PLUGIN_EXPORT void vxmplugin_onServerStopEvent(uint64_t serverConnectionHandlerID, const char* shutdownMessage);
// One of three exports here that return int instead of void, with onClientPokeEvent and
// onClientSelfVariableUpdateEvent; the caller receives that value. targetMode, toID and fromID are
// all anyID, so only position keeps them apart.
VXM_PLUGIN_EXPORT int vxmplugin_onTextMessageEvent(uint64_t serverConnectionHandlerID, anyID targetMode, anyID toID,
                                                   anyID fromID, const char* fromName, const char* fromUniqueIdentifier,
                                                   const char* message);
// status and isReceivedWhisper are both int. clientID comes last, unlike the other client events,
// where it follows the handler id.
VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t serverConnectionHandlerID, int status,
                                                         int isReceivedWhisper, anyID clientID);
VXM_PLUGIN_EXPORT void vxmplugin_onIgnoredWhisperEvent(uint64_t serverConnectionHandlerID, anyID clientID);
// Subscribe and unsubscribe mirror each other: a per-channel event, then a Finished event carrying
// the handler id alone.
VXM_PLUGIN_EXPORT void vxmplugin_onChannelSubscribeEvent(uint64_t serverConnectionHandlerID, uint64_t channelID);
VXM_PLUGIN_EXPORT void vxmplugin_onChannelSubscribeFinishedEvent(uint64_t serverConnectionHandlerID);
VXM_PLUGIN_EXPORT void vxmplugin_onChannelUnsubscribeEvent(uint64_t serverConnectionHandlerID, uint64_t channelID);
VXM_PLUGIN_EXPORT void vxmplugin_onChannelUnsubscribeFinishedEvent(uint64_t serverConnectionHandlerID);
VXM_PLUGIN_EXPORT void vxmplugin_onChannelDescriptionUpdateEvent(uint64_t serverConnectionHandlerID,
                                                                 uint64_t channelID);
VXM_PLUGIN_EXPORT void vxmplugin_onChannelPasswordChangedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID);
// The kick fields here are followed by a 64-bit time before kickMessage. A definition copied from
// a kick event has to add it.
VXM_PLUGIN_EXPORT void vxmplugin_onClientBanFromServerEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            uint64_t oldChannelID, uint64_t newChannelID,
                                                            int visibility, anyID kickerID, const char* kickerName,
                                                            const char* kickerUniqueIdentifier, uint64_t time,
                                                            const char* kickMessage);
// Returns int. The identifier parameter is spelled "Identity", as in the chat events, not
// "Identifier", so a search for one spelling misses the other.
VXM_PLUGIN_EXPORT int vxmplugin_onClientPokeEvent(uint64_t serverConnectionHandlerID, anyID fromClientID,
                                                  const char* pokerName, const char* pokerUniqueIdentity,
                                                  const char* message);
// flag is a plain int here, while the command forms read a property number as the low 32 bits of
// "flag". oldValue and newValue are both texts, so only position tells them apart.
VXM_PLUGIN_EXPORT int vxmplugin_onClientSelfVariableUpdateEvent(uint64_t serverConnectionHandlerID, int flag,
                                                                const char* oldValue, const char* newValue);
VXM_PLUGIN_EXPORT void vxmplugin_onClientChatClosedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                         const char* clientUniqueIdentity);
VXM_PLUGIN_EXPORT void vxmplugin_onClientChatComposingEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            const char* clientUniqueIdentity);
// The DBID-from-UID reply carries no nickname. The two name replies that follow take the same four
// parameters in the same order despite their different names.
VXM_PLUGIN_EXPORT void vxmplugin_onClientDBIDfromUIDEvent(uint64_t serverConnectionHandlerID,
                                                          const char* uniqueClientIdentifier,
                                                          uint64_t clientDatabaseID);
VXM_PLUGIN_EXPORT void vxmplugin_onClientNamefromUIDEvent(uint64_t serverConnectionHandlerID,
                                                          const char* uniqueClientIdentifier, uint64_t clientDatabaseID,
                                                          const char* clientNickName);
VXM_PLUGIN_EXPORT void vxmplugin_onClientNamefromDBIDEvent(uint64_t serverConnectionHandlerID,
                                                           const char* uniqueClientIdentifier,
                                                           uint64_t clientDatabaseID, const char* clientNickName);
VXM_PLUGIN_EXPORT void vxmplugin_onClientUIDfromClientIDEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                              const char* uniqueClientIdentifier,
                                                              const char* clientNickName);
// Two 64-bit database ids, each followed by its nickname (target first, then sender), and a 64-bit
// timestamp last.
VXM_PLUGIN_EXPORT void vxmplugin_onComplainListEvent(uint64_t serverConnectionHandlerID,
                                                     uint64_t targetClientDatabaseID, const char* targetClientNickName,
                                                     uint64_t fromClientDatabaseID, const char* fromClientNickName,
                                                     const char* complainReason, uint64_t timestamp);
// Fourteen parameters. The four texts after banid are adjacent, as are creationTime and
// durationTime, so a swapped pair in a definition compiles.
VXM_PLUGIN_EXPORT void vxmplugin_onBanListEvent(uint64_t serverConnectionHandlerID, uint64_t banid, const char* ip,
                                                const char* name, const char* uid, const char* myvxid,
                                                uint64_t creationTime, uint64_t durationTime, const char* invokerName,
                                                uint64_t invokercldbid, const char* invokeruid, const char* reason,
                                                int numberOfEnforcements, const char* lastNickName);
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyAddEvent(uint64_t serverConnectionHandlerID, const char* privilegeKey);
// privilegeKeyID, privilegeKeyID2 and privilegeKeyCreated are three adjacent 64-bit values, so
// position is the only check on their order.
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyListEvent(uint64_t serverConnectionHandlerID, const char* privilegeKey,
                                                         int privilegeKeyType, uint64_t privilegeKeyID,
                                                         uint64_t privilegeKeyID2, uint64_t privilegeKeyCreated,
                                                         const char* privilegeKeyDescription);
VXM_PLUGIN_EXPORT void vxmplugin_onPrivilegeKeyListFinishedEvent(uint64_t serverConnectionHandlerID);
// timestampStart, timestampEnd and targetChannelID are three adjacent 64-bit values, followed by
// the channel's password text.
VXM_PLUGIN_EXPORT void vxmplugin_onServerTemporaryPasswordListEvent(
    uint64_t serverConnectionHandlerID, const char* clientNickname, const char* uniqueClientIdentifier,
    const char* description, const char* password, uint64_t timestampStart, uint64_t timestampEnd,
    uint64_t targetChannelID, const char* targetChannelPW);
// The only export here whose name lacks the "on" prefix, so a search for "vxmplugin_on" misses it.
VXM_PLUGIN_EXPORT void vxmplugin_currentServerConnectionChanged(uint64_t serverConnectionHandlerID);
// displayName comes before the unique identifier, the reverse of the order in
// onClientUIDfromClientIDEvent.
VXM_PLUGIN_EXPORT void vxmplugin_onClientDisplayNameChanged(uint64_t serverConnectionHandlerID, anyID clientID,
                                                            const char* displayName,
                                                            const char* uniqueClientIdentifier);
// tempPassword sits between channelID and the invoker triple. That triple is named invokerClientID
// here and its last text ends in "Identity".
VXM_PLUGIN_EXPORT void vxmplugin_onPrivateChannelCreatedEvent(uint64_t serverConnectionHandlerID, uint64_t channelID,
                                                              const char* tempPassword, anyID invokerClientID,
                                                              const char* invokerName,
                                                              const char* invokerUniqueIdentity);
// isPrioritySpeaker is an int, not a bool, like the other yes-or-no values in these signatures.
VXM_PLUGIN_EXPORT void vxmplugin_onClientPrioritySpeakerChangedEvent(uint64_t serverConnectionHandlerID, anyID clientID,
                                                                     uint64_t channelID, int isPrioritySpeaker);
