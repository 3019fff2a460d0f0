// The variable commands: every getter answers one "result", every setter the host's code.
#include "command_forms.h"
#include "commands.h"

namespace control {
namespace commands {

using namespace forms;

using T = HostFunctionTable;
using IntResult = IntItem<kResult>;
using U64Result = U64Item<kResult>;
using TextResult = TextItem<kResult>;

// This is the one getter here with a 16-bit result item. It lists no key after ScHandler, so it
// reads no parameters from the command.
const Handler getClientID = &getter<&T::getClientID, U16Item<kResult>, ScHandler>;
// Self variants take only the FlagKey. The client forms below put ClientID before it, and the
// channel forms put ChannelID there.
const Handler getClientSelfVariableAsInt = &getter<&T::getClientSelfVariableAsInt, IntResult, ScHandler, FlagKey>;
const Handler getClientSelfVariableAsString =
    &getter<&T::getClientSelfVariableAsString, TextResult, ScHandler, FlagKey>;
const Handler getClientVariableAsInt = &getter<&T::getClientVariableAsInt, IntResult, ScHandler, ClientID, FlagKey>;
// Through the aliases above, UInt64 getters answer with a U64 item, Int getters with an int item,
// and String getters with a text item.
const Handler getClientVariableAsUInt64 =
    &getter<&T::getClientVariableAsUInt64, U64Result, ScHandler, ClientID, FlagKey>;
const Handler getClientVariableAsString =
    &getter<&T::getClientVariableAsString, TextResult, ScHandler, ClientID, FlagKey>;
const Handler getChannelVariableAsInt = &getter<&T::getChannelVariableAsInt, IntResult, ScHandler, ChannelID, FlagKey>;
const Handler getChannelVariableAsUInt64 =
    &getter<&T::getChannelVariableAsUInt64, U64Result, ScHandler, ChannelID, FlagKey>;
const Handler getChannelVariableAsString =
    &getter<&T::getChannelVariableAsString, TextResult, ScHandler, ChannelID, FlagKey>;
// Server variables, like self ones, need only the flag.
const Handler getServerVariableAsInt = &getter<&T::getServerVariableAsInt, IntResult, ScHandler, FlagKey>;
const Handler getServerVariableAsUInt64 = &getter<&T::getServerVariableAsUInt64, U64Result, ScHandler, FlagKey>;
const Handler getServerVariableAsString = &getter<&T::getServerVariableAsString, TextResult, ScHandler, FlagKey>;
const Handler getConnectionVariableAsUInt64 =
    &getter<&T::getConnectionVariableAsUInt64, U64Result, ScHandler, ClientID, FlagKey>;
// Connection variables are the only family here that is also answered as a double. The other two
// forms are u64 and text, and all three need the ClientID.
const Handler getConnectionVariableAsDouble =
    &getter<&T::getConnectionVariableAsDouble, DoubleItem<kResult>, ScHandler, ClientID, FlagKey>;
const Handler getConnectionVariableAsString =
    &getter<&T::getConnectionVariableAsString, TextResult, ScHandler, ClientID, FlagKey>;

// Setters exist only for self and channel variables. Each reads its value under kValue after the
// flag, typed I32, U64 or text as the name's suffix says.
const Handler setClientSelfVariableAsInt = &setter<&T::setClientSelfVariableAsInt, ScHandler, FlagKey, I32Key<kValue>>;
const Handler setClientSelfVariableAsString =
    &setter<&T::setClientSelfVariableAsString, ScHandler, FlagKey, TextKey<kValue>>;
// Channel setters read ChannelID first, then the flag, then the value.
const Handler setChannelVariableAsInt =
    &setter<&T::setChannelVariableAsInt, ScHandler, ChannelID, FlagKey, I32Key<kValue>>;
const Handler setChannelVariableAsUInt64 =
    &setter<&T::setChannelVariableAsUInt64, ScHandler, ChannelID, FlagKey, U64Key<kValue>>;
const Handler setChannelVariableAsString =
    &setter<&T::setChannelVariableAsString, ScHandler, ChannelID, FlagKey, TextKey<kValue>>;
// Its code is the whole answer: nothing comes back to the controller later.
const Handler requestServerVariables = &setter<&T::requestServerVariables, ScHandler>;

}  // namespace commands
}  // namespace control
