// Values of Qt's INI format: how QSettings (IniFormat, Qt 5) turns the text after "=" into a value,
// and how it writes a text value, so a file passes between the plug-in's Qt and Qt-free builds
// unchanged.
#pragma once

#include <string>
#include <string_view>

namespace telquery {

// A value as the plug-in takes it from QSettings: QVariant::toString() as UTF-8 and
// QVariant::toBool(). `understood` is false for a value Qt reads as a type this store does not
// convert (Qt's binary forms of dates, addresses, identifiers, lists and the like); text and truth
// are empty then.
struct IniValue {
    std::string text;
    bool truth = false;
    bool understood = true;
};

// The value written after "=" (up to the line's end or comment), read as QSettings reads it.
// `utf8Codec`: the file starts with a UTF-8 byte-order mark, so raw bytes are UTF-8; otherwise
// Qt takes each byte as one Latin-1 character.
IniValue readIniValue(std::string_view raw, bool utf8Codec);

// The text (UTF-8) in the form QSettings writes a QString: ASCII only, escaped and quoted as Qt
// does, so Qt reads back the same characters.
std::string writeIniText(std::string_view utf8);

}  // namespace telquery
