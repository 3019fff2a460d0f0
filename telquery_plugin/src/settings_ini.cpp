#include "settings_ini.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace telquery {

namespace {

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

// Qt keeps the keys of its general section under this name.
const char kGeneral[] = "General";
const char kOpenRemote[] = "open_remote";
const char kLoggingEnabled[] = "logging_enabled";
const char kApiKey[] = "api_key";

pt::ptree::path_type key(const std::string& section, const char* name) {
    return pt::ptree::path_type(section.empty() ? std::string(name) : section + '\x01' + name, '\x01');
}

fs::path nativePath(const std::string& utf8) {
    return fs::u8path(utf8);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Qt's reading of one text value: a quoted part keeps ';' ',' '=' and blanks, backslash escapes
// name control chars and, as \x followed by hex digits, any UTF-16 unit; an unquoted ',' makes
// the value a list.
std::string unescapeQtValue(const std::string& raw) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            // Blanks right after a closing quote are dropped.
            while (!quoted && i + 1 < raw.size() && (raw[i + 1] == ' ' || raw[i + 1] == '\t'))
                ++i;
            continue;
        }
        if (c == '\\' && i + 1 < raw.size()) {
            char e = raw[++i];
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '0': out += '\0'; break;
            case 'x': {
                unsigned code = 0;
                size_t digits = 0;
                while (i + 1 < raw.size() && hexValue(raw[i + 1]) >= 0 && digits < 4) {
                    code = code * 16 + static_cast<unsigned>(hexValue(raw[++i]));
                    ++digits;
                }
                appendUtf8(out, code);
                break;
            }
            default: out += e; break;
            }
            continue;
        }
        if (!quoted && c == ';')
            break;  // the rest of the line is a comment
        if (!quoted && c == ',')
            return std::string();  // a list of texts, which Qt reads as no text
        out += c;
    }
    return out;
}

// Qt's writing of one text value, for the ASCII that a key holds; other bytes go out as they are.
std::string escapeQtValue(const std::string& text) {
    std::string out;
    bool needsQuotes = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    for (unsigned char c : text) {
        switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%x", c);
                out += hex;
            } else {
                if (c == ';' || c == ',' || c == '=')
                    needsQuotes = true;
                out += static_cast<char>(c);
            }
        }
    }
    return needsQuotes ? '"' + out + '"' : out;
}

// Qt's conversion of a stored text to a boolean: false for "", "0" and "false" in any case.
bool qtBool(const std::string& text) {
    if (text.empty() || text == "0")
        return false;
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower != "false";
}

bool readTree(const std::string& path, pt::ptree& tree) {
    std::ifstream in(nativePath(path), std::ios::binary);
    if (!in)
        return false;
    try {
        pt::read_ini(in, tree);
        return true;
    } catch (const pt::ptree_error&) {
        return false;
    }
}

// Qt reads a key in front of any section, or in [General], as a general key; [General] counts
// when both are there.
boost::optional<std::string> generalValue(const pt::ptree& tree, const char* name) {
    if (auto value = tree.get_optional<std::string>(key(kGeneral, name)))
        return value;
    if (auto child = tree.get_child_optional(key("", name)))
        if (child->empty())
            return child->data();
    return boost::none;
}

// Writes next to the file and then puts it in place, so a failed write never leaves half a file.
bool replaceFile(const std::string& path, const pt::ptree& tree) {
    fs::path target = nativePath(path);
    fs::path temporary = target;
    temporary += ".new";
#if !defined(_WIN32)
    // The file holds the API key: only its owner may read it.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    ::close(fd);
#endif
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        try {
            pt::write_ini(out, tree);
        } catch (const pt::ptree_error&) {
            return false;
        }
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
#if defined(_WIN32)
    bool moved = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    bool moved = std::rename(temporary.c_str(), target.c_str()) == 0;
#endif
    if (!moved) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return moved;
}

}  // namespace

StoredSettings readSettingsFile(const std::string& path) {
    StoredSettings settings;
    pt::ptree tree;
    if (!readTree(path, tree))
        return settings;
    if (auto value = generalValue(tree, kOpenRemote))
        settings.openRemote = qtBool(unescapeQtValue(*value));
    if (auto value = generalValue(tree, kLoggingEnabled))
        settings.loggingEnabled = qtBool(unescapeQtValue(*value));
    if (auto value = generalValue(tree, kApiKey))
        settings.apiKey = unescapeQtValue(*value);
    return settings;
}

bool writeSettingsFile(const std::string& path, const StoredSettings& settings) {
    pt::ptree tree;
    // An unreadable file is replaced, as Qt does.
    if (!readTree(path, tree))
        tree.clear();
    for (const char* name : {kOpenRemote, kLoggingEnabled, kApiKey}) tree.erase(name);
    tree.put(key(kGeneral, kOpenRemote), settings.openRemote ? "true" : "false");
    tree.put(key(kGeneral, kLoggingEnabled), settings.loggingEnabled ? "true" : "false");
    tree.put(key(kGeneral, kApiKey), escapeQtValue(settings.apiKey));
    return replaceFile(path, tree);
}

void restrictToOwner(const std::string& path) {
#if defined(_WIN32)
    (void)path;
#else
    struct stat info;
    if (::stat(nativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
        ::chmod(nativePath(path).c_str(), 0600);
#endif
}

}  // namespace telquery
