/*
 * Registers the sound and 3D-audio commands. Each handler is a setter or getter template instance
 * bound to one HostFunctionTable member, and its key types name the parameters it reads from a
 * command. readVector3 reads one three-part vector stored under a shared base name.
 */
#include "command_forms.h"
#include "commands.h"

namespace control {

namespace forms {

// Reads base_x, then base_y, then base_z, all through the one cursor. For base "position" the keys
// are position_x, position_y and position_z. Only the key's last character is rewritten, so each
// suffix must stay a single letter.
Vector3 readVector3(ParameterParser& params, const char* base) {
    std::string key = std::string(base) + "_x";
    uint32_t cursor = 0;
    Vector3 vector{};
    vector.x = params.getFloat(key, cursor);
    key.back() = 'y';
    vector.y = params.getFloat(key, cursor);
    key.back() = 'z';
    vector.z = params.getFloat(key, cursor);
    return vector;
}

}  // namespace forms

namespace commands {

using namespace forms;

namespace {
// These are named constexpr arrays, not literals, because a string literal cannot be a template
// argument. Arrays like these can be passed to the key templates below.
inline constexpr char kDistanceFactor[] = "distanceFactor";
inline constexpr char kRolloffScale[] = "rolloffScale";
inline constexpr char kPosition[] = "position";
inline constexpr char kForward[] = "forward";
inline constexpr char kUp[] = "up";
inline constexpr char kWaveHandle[] = "waveHandle";
inline constexpr char kIdent[] = "ident";
}  // namespace

const Handler systemset3DSettings = &setter<&HostFunctionTable::systemset3DSettings, ScHandler,
                                            FloatKey<kDistanceFactor>, FloatKey<kRolloffScale>>;
const Handler systemset3DListenerAttributes =
    &setter<&HostFunctionTable::systemset3DListenerAttributes, ScHandler, VectorKey<kPosition>, VectorKey<kForward>,
            VectorKey<kUp>>;
const Handler set3DWaveAttributes =
    &setter<&HostFunctionTable::set3DWaveAttributes, ScHandler, U64Key<kWaveHandle>, VectorKey<kPosition>>;
const Handler channelSet3DAttributes =
    &setter<&HostFunctionTable::channelSet3DAttributes, ScHandler, I32ClientKey<kClientID>, VectorKey<kPosition>>;
const Handler setPlaybackConfigValue =
    &setter<&HostFunctionTable::setPlaybackConfigValue, ScHandler, TextKey<kIdent>, TextKey<kValue>>;
// Unlike the setters, the getter names its result item before ScHandler, then lists the keys it
// reads.
const Handler getPlaybackConfigValueAsFloat =
    &getter<&HostFunctionTable::getPlaybackConfigValueAsFloat, FloatItem<kResult>, ScHandler, TextKey<kIdent>>;
const Handler setClientVolumeModifier =
    &setter<&HostFunctionTable::setClientVolumeModifier, ScHandler, ClientID, DoubleAsFloatKey<kValue>>;

}  // namespace commands
}  // namespace control
