// The shapes shared by the commands answered while their line is handled. Most of them read a few
// keys, pass them to one host entry in the same order and answer with the host's code or with one
// result item; a row of such a command is a descriptor here (host entry, key readers, result item)
// instead of a hand-written handler.
//
//   setter<&HostFunctionTable::entry, Keys...>          the host's code is the answer
//   getter<&HostFunctionTable::entry, Item, Keys...>    on 0 one result item
//   idListGetter<&HostFunctionTable::entry, Id, Keys...> on 0 one "result" per id of a 0-ended array
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "command_builder.h"
#include "parameter_parser.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"

namespace control {
namespace forms {

// ----- key names -----
inline constexpr char kScHandler[] = "scHandler";
inline constexpr char kClientID[] = "clientID";
inline constexpr char kChannelID[] = "channelID";
inline constexpr char kFlag[] = "flag";
inline constexpr char kValue[] = "value";
inline constexpr char kResult[] = "result";

// ----- host memory -----

// Gives a piece the host handed out back to it; a null piece was never handed out.
inline void releaseHostPiece(const void* piece) {
    const HostFunctionTable& host = hostFunctions();
    if (piece != nullptr && host.releaseHostMemory != nullptr) host.releaseHostMemory(const_cast<void*>(piece));
}

// A host text, null read as the empty text.
inline StringRef hostText(const char* text) { return StringRef(text ? text : ""); }

// A 512-byte buffer the host fills with a text. Its last byte is forced to NUL before reading, so a
// host that fills it to the brim is never read past.
struct HostBuffer {
    static constexpr std::size_t kSize = 512;
    char bytes[kSize] = {};
    StringRef text() {
        bytes[kSize - 1] = '\0';
        return StringRef(bytes);
    }
};

// ----- request keys: each reads one key by the handlers' rules (a missing or unconvertible number
// is 0, a missing text empty; the parser's error field is not consulted) -----

template <const char* Key>
struct U64Key {
    using Value = uint64_t;
    static Value read(ParameterParser& params) { return params.getUInt64(Key); }
};

template <const char* Key>
struct U16Key {
    using Value = anyID;
    static Value read(ParameterParser& params) { return params.getUInt16(Key); }
};

template <const char* Key>
struct I32Key {
    using Value = int32_t;
    static Value read(ParameterParser& params) { return params.getInt32(Key); }
};

// A client id read as a signed 32-bit number of which the host gets the low 16 bits.
template <const char* Key>
struct I32ClientKey {
    using Value = anyID;
    static Value read(ParameterParser& params) { return static_cast<anyID>(params.getInt32(Key)); }
};

template <const char* Key>
struct FloatKey {
    using Value = float;
    static Value read(ParameterParser& params) { return params.getFloat(Key); }
};

// Read as a double (already through single precision) and passed as a float.
template <const char* Key>
struct DoubleAsFloatKey {
    using Value = float;
    static Value read(ParameterParser& params) { return static_cast<float>(params.getDouble(Key)); }
};

template <const char* Key>
struct TextKey {
    using Value = std::string;
    static Value read(ParameterParser& params) { return params.getString(Key); }
};

// Three floats from base + "_x", "_y", "_z", read with one shared search cursor, so the three items
// may stand in any order.
Vector3 readVector3(ParameterParser& params, const char* base);

template <const char* Key>
struct VectorKey {
    using Value = Vector3;
    static Value read(ParameterParser& params) { return readVector3(params, Key); }
};

// The property number: the low 32 bits of "flag".
struct FlagKey {
    using Value = std::size_t;
    static Value read(ParameterParser& params) {
        return static_cast<std::size_t>(static_cast<uint32_t>(params.getUInt64(kFlag)));
    }
};

using ScHandler = U64Key<kScHandler>;
using ClientID = U16Key<kClientID>;
using ChannelID = U64Key<kChannelID>;

// How a read value goes to the host: a text as its C text, a vector by pointer, a number as it is.
template <typename T>
auto passToHost(const T& value) {
    if constexpr (std::is_same<T, std::string>::value) {
        return value.c_str();
    } else if constexpr (std::is_same<T, Vector3>::value) {
        return &value;
    } else {
        return value;
    }
}

// The values of a row's keys, read from the line in key order. They live in this object, so every
// text and vector handed to the host outlives the call.
template <typename... Keys>
class KeyValues {
public:
    explicit KeyValues(ParameterParser& params) : m_values{Keys::read(params)...} {}

    // Calls the host entry with the values in key order, followed by `extra` (the out-parameters).
    template <typename Entry, typename... Extra>
    HostErrorCode call(Entry entry, Extra... extra) const {
        return std::apply([&](const auto&... value) { return entry(passToHost(value)..., extra...); }, m_values);
    }

private:
    std::tuple<typename Keys::Value...> m_values;
};

// ----- result items: the host's out-parameter and how it is written -----

template <const char* Key>
struct IntItem {
    using Out = int32_t;
    static void write(CommandBuilder& builder, Out value) { builder.addInt(Key, value); }
};

template <const char* Key>
struct U64Item {
    using Out = uint64_t;
    static void write(CommandBuilder& builder, Out value) { builder.addUInt64(Key, value); }
};

template <const char* Key>
struct U16Item {
    using Out = anyID;
    static void write(CommandBuilder& builder, Out value) { builder.addUInt16(Key, value); }
};

// An unsigned 32-bit id written as a signed number, as controllers have always read it.
template <const char* Key>
struct U32AsIntItem {
    using Out = uint32_t;
    static void write(CommandBuilder& builder, Out value) { builder.addInt(Key, static_cast<int32_t>(value)); }
};

template <const char* Key>
struct FloatItem {
    using Out = float;
    static void write(CommandBuilder& builder, Out value) { builder.addFloat(Key, value); }
};

// A double written from its single-precision form.
template <const char* Key>
struct DoubleItem {
    using Out = double;
    static void write(CommandBuilder& builder, Out value) { builder.addFloat(Key, static_cast<float>(value)); }
};

// A host text: escaped, then given back. A null text reads as empty (the bare key).
template <const char* Key>
struct TextItem {
    using Out = char*;
    static void write(CommandBuilder& builder, Out value) {
        builder.addEscaped(Key, hostText(value));
        releaseHostPiece(value);
    }
};

inline void addId(CommandBuilder& builder, const char* key, anyID id) { builder.addUInt16(key, id); }
inline void addId(CommandBuilder& builder, const char* key, uint64_t id) { builder.addUInt64(key, id); }

// ----- the forms -----

template <auto Entry, typename... Keys>
HostErrorCode setter(Parser&, ParameterParser& params, Request&) {
    const KeyValues<Keys...> values(params);
    return values.call(hostFunctions().*Entry);
}

template <auto Entry, typename Item, typename... Keys>
HostErrorCode getter(Parser& parser, ParameterParser& params, Request& request) {
    const KeyValues<Keys...> values(params);
    typename Item::Out out{};
    const HostErrorCode code = values.call(hostFunctions().*Entry, &out);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    Item::write(builder, out);
    return parser.sendReply(builder, request);
}

// Writes one "result" per id up to the closing 0 ("|" between them) and gives the array back.
template <typename Id>
void writeIdList(CommandBuilder& builder, Id* ids) {
    if (ids == nullptr) return;
    for (std::size_t i = 0; ids[i] != 0; ++i) {
        if (i != 0) builder.addSeparator();
        addId(builder, kResult, ids[i]);
    }
    releaseHostPiece(ids);
}

template <auto Entry, typename Id, typename... Keys>
HostErrorCode idListGetter(Parser& parser, ParameterParser& params, Request& request) {
    const KeyValues<Keys...> values(params);
    Id* ids = nullptr;
    const HostErrorCode code = values.call(hostFunctions().*Entry, &ids);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    writeIdList(builder, ids);
    return parser.sendReply(builder, request);
}

}  // namespace forms
}  // namespace control
