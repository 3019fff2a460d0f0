// "help": sends a text file from the "telquery_plugin" folder under the client's plug-in folder.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "parser.h"
#include "plugin_state.h"

namespace {

// Help files are small texts; anything larger is not one of ours, and reading it would hold every
// query connection (the processor's lock is held while a command runs).
constexpr std::uintmax_t kMaxHelpFileSize = 1024 * 1024;
constexpr std::size_t kPluginFolderBufferSize = 128;

// Names that Windows opens as devices whatever the folder and extension ("con.txt" is the console).
bool isDeviceName(const std::string& topic) {
    std::string base = topic.substr(0, topic.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base == "con" || base == "nul" || base == "aux" || base == "prn") return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// A topic names one file inside the help folder and nothing else, on both targets.
bool topicAllowed(const std::string& topic) {
    if (topic.empty() || topic.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    return !isDeviceName(topic);
}

// The whole file, when it reads without error and holds at most kMaxHelpFileSize bytes.
bool readHelpFile(const std::filesystem::path& path, std::string& content) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    // Read at most one byte past the limit: a file that grew meanwhile is refused too.
    content.resize(static_cast<std::size_t>(kMaxHelpFileSize) + 1);
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    if (in.bad()) return false;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content.size() <= kMaxHelpFileSize;
}

// Each line of the file followed by "\n\r" (a CR before an LF is not part of the line); after a
// final line break comes one empty line.
std::string helpText(const std::string& content) {
    std::string text;
    text.reserve(content.size() + content.size() / 16 + 2);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = content.find('\n', start);
        std::size_t stop = end == std::string::npos ? content.size() : end;
        std::size_t cut = stop;
        if (end != std::string::npos && cut > start && content[cut - 1] == '\r') --cut;
        text.append(content, start, cut - start).append("\n\r");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

}  // namespace

const std::string* Parser::helpTextOf(const std::string& utf8Path) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::u8path(utf8Path);
    const bool regular = std::filesystem::is_regular_file(std::filesystem::status(path, error)) && !error;
    const std::uintmax_t size = regular ? std::filesystem::file_size(path, error) : 0;
    const std::filesystem::file_time_type modified =
        regular && !error ? std::filesystem::last_write_time(path, error) : std::filesystem::file_time_type();
    if (!regular || error || size > kMaxHelpFileSize) {
        m_HelpTexts.erase(utf8Path);
        return nullptr;
    }
    auto found = m_HelpTexts.find(utf8Path);
    if (found != m_HelpTexts.end() && found->second.size == size && found->second.modified == modified)
        return &found->second.text;
    std::string content;
    if (!readHelpFile(path, content)) {
        m_HelpTexts.erase(utf8Path);
        return nullptr;
    }
    HelpText& entry = m_HelpTexts[utf8Path];
    entry.size = size;
    entry.modified = modified;
    entry.text = helpText(content);
    return &entry.text;
}

HostErrorCode Parser::cmdHelp(ParameterParser& request, QueryPacket& packet) {
    const std::string topic = request.paramCount() < 2 ? std::string("help") : request.getParamText(1);
    if (!topicAllowed(topic)) return ERR_PARAM_INVALID;
    char folder[kPluginFolderBufferSize] = {};
    const std::string id = telquery::pluginId();
    telquery::host().queryPluginFolder(folder, sizeof(folder), id.c_str());
    folder[sizeof(folder) - 1] = '\0';
    const std::size_t folderLength = strnlen(folder, sizeof(folder));
    // A folder that fills the buffer may have been cut, and a cut path names another file.
    if (folderLength >= sizeof(folder) - 1) return ERR_PARAM_INVALID;
    const std::string* text = helpTextOf(std::string(folder, folderLength) + "telquery_plugin/" + topic + ".txt");
    if (!text) return ERR_PARAM_INVALID;
    packetSend(packet.clientId, *text);
    return ERR_OK;
}
