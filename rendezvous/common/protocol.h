// Words of the rendezvous protocol shared by the server and both clients.
#pragma once

namespace rv {

const unsigned short kPort = 23513;  // server and clients bind the same port
const int kDatagramSize = 512;       // every reply is exactly this long
const int kMaxRequest = 511;         // longest request text; keeps a NUL in the buffer
const int kSettingTextMax = 111;     // settings texts and the map name
const int kAddressTextMax = 199;     // server, LAN and own public address texts
const int kStepPauseMs = 400;        // the pause of every exchange step
const int kResendAfterMs = 3000;     // a request without reply is sent again after this

// Requests.
const char kConnected[] = "CONNECTED!";
const char kPing[] = "HPING";
const char kCleanList[] = "CLEANLIST";
const char kAddIp[] = "ADDIP";
const char kGetNumPlayers[] = "GETNUMPLAYERS";
const char kAddMapName[] = "ADDMAPNAME";
const char kGetMapName[] = "GETMAPNAME";
const char kGetFragLimit[] = "GETFRAGLIMIT";
const char kFakeModemOn[] = "FAKEMODEMGAMEON";
const char kFakeModemOff[] = "FAKEMODEMGAMEOFF";
const char kGetModem[] = "GETMODEMGAME";
const char kAddTdm[] = "ADDTDM";
const char kAddNoTdm[] = "ADDNOTDM";
const char kAddTdmForts[] = "ADDTDMFORTS";
const char kAddNoTdmForts[] = "ADDNOTDMFORTS";
const char kGetTdm[] = "GETTDM";
const char kGetTdmForts[] = "GETTDMFORTS";
const char kGetMyIp[] = "GETMYIP";

// Replies and stored settings.
const char kPingReply[] = "GORVAPING-OK";
const char kCleanReply[] = "LISTA APAGADA!";
const char kAddIpReply[] = "IP ADICIONADO!\n";
const char kNada[] = "NADA";
const char kTdmOn[] = "TDM-ON";
const char kTdmOff[] = "TDM-OFF";
const char kFortsOn[] = "TDMFORTS-ON";
const char kFortsOff[] = "TDMFORTS-OFF";
const char kModemOn[] = "MODEMGAMEON";
const char kModemOff[] = "MODEMGAMEOFF";

// Frag limits in the order of every table that names them.
const int kFragLimits[6] = {10, 15, 20, 30, 50, 100};

}  // namespace rv
