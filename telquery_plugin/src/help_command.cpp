// "help": sends a text file from the "telquery_plugin" folder under the client's plug-in folder.
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "clock.h"
#include "file_stamp.h"
#include "parser.h"
#include "plugin_state.h"

namespace {

// Help files are small texts; anything larger is not one of ours, and reading it would hold every
// query connection (the processor's lock is held while a command runs).
constexpr std::uintmax_t kMaxHelpFileSize = 1024 * 1024;
constexpr std::size_t kPluginFolderBufferSize = 128;
// The texts kept between requests hold at most this much together; past it they are all dropped
// and read again as asked for. The help folder's own texts take a few KiB.
constexpr std::size_t kMaxKeptHelpBytes = 8 * 1024 * 1024;
// A text is served again only when it was read this long after its file changed: a file system
// whose clock steps coarsely (FAT: 2 s) may give a rewrite soon after a change the same time. One
// that keeps no change time has its texts read for every request.
constexpr int64_t kSettledSeconds = 3;

// Names that Windows opens as devices whatever the folder and extension ("con.txt" is the console),
// in any letter case and with blanks before the extension: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and
// COM or LPT with a digit or a superscript one, two or three (U+00B9, U+00B2, U+00B3 in UTF-8).
bool isDeviceName(const std::string& topic) {
    std::string base = topic.substr(0, topic.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Only ASCII letters are folded: a locale's own folding would change the bytes of a superscript.
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (base == device) return true;
    if (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0) return false;
    const std::string number = base.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A topic names one file inside the help folder and nothing else, on both targets.
bool topicAllowed(const std::string& topic) {
    if (topic.empty() || topic.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
    return !isDeviceName(topic);
}

// Closes the help file however the request ends.
class OpenHelpFile {
public:
    explicit OpenHelpFile(telquery_file::FileHandle file) : m_file(file) {}
    ~OpenHelpFile() { telquery_file::closeToRead(m_file); }
    OpenHelpFile(const OpenHelpFile&) = delete;
    OpenHelpFile& operator=(const OpenHelpFile&) = delete;

private:
    telquery_file::FileHandle m_file;
};

// The whole file, when it reads without error and holds at most kMaxHelpFileSize bytes. Read in
// pieces: the text takes what the file holds, and a file that grows while it is read is refused
// once past the limit.
bool readHelpFile(telquery_file::FileHandle file, std::string& content) {
    char piece[16384];
    int64_t got;
    while ((got = telquery_file::readSome(file, piece, sizeof(piece))) > 0) {
        content.append(piece, static_cast<std::size_t>(got));
        if (content.size() > kMaxHelpFileSize) return false;
    }
    return got == 0;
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

const std::string* Parser::helpTextOf(const std::filesystem::path& path) {
    // A text kept from the file the stamp names, read from it as it is now and long enough after
    // its last change that a later change moves its change time.
    const auto keptFor = [this](const telquery_file::FileStamp& stamp) -> const std::string* {
        const auto kept = m_HelpTexts.find(stamp.file);
        if (kept == m_HelpTexts.end() || !kept->second.settled || kept->second.changed != stamp.changed ||
            kept->second.size != stamp.size)
            return nullptr;
        return &kept->second.text;
    };
    // Where the name tells which file it leads to now, a plain file whose text is kept is not
    // opened: an open and a close cost most of a kept answer. Anything else there (another file, a
    // pipe, a link to one, a changed file) is opened below as if nothing were kept.
    telquery_file::FileStamp named;
    if (telquery_file::stampOfName(path, named) && named.regular)
        if (const std::string* kept = keptFor(named)) return kept;
    // Opened once, and everything is taken from what was opened: a name can lead to another file a
    // moment later. Opening never waits, so a pipe put there is refused like any other non-file. A
    // text read is kept under what was opened, never under what the name showed before.
    telquery_file::FileHandle handle = 0;
    if (!telquery_file::openToRead(path, handle)) return nullptr;
    const OpenHelpFile closer(handle);
    telquery_file::FileStamp stamp;
    if (!telquery_file::stampOf(handle, stamp) || !stamp.regular || stamp.size > kMaxHelpFileSize) return nullptr;
    if (const std::string* kept = keptFor(stamp)) return kept;
    const telquery_file::FileId file = stamp.file;
    const auto found = m_HelpTexts.find(file);
    if (found != m_HelpTexts.end()) {
        m_HelpTextBytes -= found->second.text.size();
        m_HelpTexts.erase(found);
    }
    std::string content;
    if (!readHelpFile(handle, content)) return nullptr;
    HelpText read;
    read.changed = stamp.changed;
    read.size = stamp.size;
    read.settled = stamp.changed != 0 && telquery_helpers::nowSeconds() - stamp.changed / 1000000000 >= kSettledSeconds;
    read.text = helpText(content);
    // Files replaced or removed leave their texts behind; this bounds them.
    if (m_HelpTextBytes + read.text.size() > kMaxKeptHelpBytes) {
        m_HelpTexts.clear();
        m_HelpTextBytes = 0;
    }
    m_HelpTextBytes += read.text.size();
    return &(m_HelpTexts[file] = std::move(read)).text;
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
    const std::string* text =
        helpTextOf(std::filesystem::u8path(std::string(folder, folderLength) + "telquery_plugin/" + topic + ".txt"));
    if (!text) return ERR_PARAM_INVALID;
    packetSend(packet.clientId, *text);
    return ERR_OK;
}
