// The Qt-free settings store against Qt's own INI reading and writing (QSettings, IniFormat): a
// file, hand-edited or written by either side, gives both the same values.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_call_recorder.h"
#include "settings_ini.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using telquery::StoredSettings;

namespace {

const char kMark[] = "\xEF\xBB\xBF";  // UTF-8 byte-order mark

// What Qt reads from a file: our keys as the Qt build reads them (settings.cpp) and every other
// key's text (a list's items joined by '|').
struct QtView {
    StoredSettings ours;
    std::map<std::string, std::string> others;
};

QtView readWithQt(const std::string& path) {
    QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
    QtView view;
    view.ours.openRemote = qt.value("open_remote", false).toBool();
    view.ours.loggingEnabled = qt.value("logging_enabled", false).toBool();
    view.ours.apiKey = qt.value("api_key", QString()).toString().toUtf8().toStdString();
    for (const QString& key : qt.allKeys()) {
        QVariant value = qt.value(key);
        QString text = value.type() == QVariant::StringList ? value.toStringList().join('|') : value.toString();
        if (key != "open_remote" && key != "logging_enabled" && key != "api_key")
            view.others[key.toStdString()] = text.toUtf8().toStdString();
    }
    return view;
}

// As the Qt build writes the keys: the switches as booleans, the key as a text.
void writeWithQt(const std::string& path, const StoredSettings& s) {
    QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
    qt.setValue("open_remote", s.openRemote);
    qt.setValue("logging_enabled", s.loggingEnabled);
    qt.setValue("api_key", QString::fromUtf8(s.apiKey.c_str()));
    qt.sync();
    ASSERT_EQ(qt.status(), QSettings::NoError);
}

// Qt reads each file once, through one QSettings, at a path of its own: Qt keeps files it has read
// in a cache, which a rewrite within the same millisecond can leave stale and which decodes a
// section not read before as Latin-1 even when the file has a byte-order mark.
class SettingsIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/settings_ini_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string newPath() { return m_folder + "/telquery" + std::to_string(++m_files) + ".ini"; }
    std::string fileWith(const std::string& text) {
        std::string path = newPath();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string textOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string m_folder;
    int m_files = 0;
};

void expectSameSettings(const StoredSettings& got, const StoredSettings& expected) {
    EXPECT_EQ(got.openRemote, expected.openRemote);
    EXPECT_EQ(got.loggingEnabled, expected.loggingEnabled);
    EXPECT_EQ(got.apiKey, expected.apiKey);
}

struct HandEditedFile {
    const char* what;
    std::string text;
    std::string apiKeyQtReads;  // the key as Qt reads it, so each row shows the rule it covers
};

// Files a user may have edited by hand; the store must read each exactly as Qt does.
const std::vector<HandEditedFile> kHandEditedFiles = {
    {"byte-order mark before the section", std::string(kMark) + "[General]\napi_key=marked\nopen_remote=true\n",
     "marked"},
    {"byte-order mark: raw bytes are UTF-8", std::string(kMark) + "[General]\napi_key=\xC3\xA4\n", "\xC3\xA4"},
    {"no byte-order mark: raw bytes are Latin-1", "[General]\napi_key=\xC3\xA4\n", "\xC3\x83\xC2\xA4"},
    {"byte-order mark glued to a first key: Qt keeps it in the key name",
     std::string(kMark) + "api_key=lost\nlogging_enabled=true\n", ""},
    {"CR LF line ends", "[General]\r\nopen_remote=true\r\napi_key=crlf\r\nlogging_enabled=1\r\n", "crlf"},
    {"CR line ends", "[General]\rapi_key=cr\rlogging_enabled=true\r", "cr"},
    {"repeated key: the last value counts", "[General]\napi_key=first\nopen_remote=true\napi_key=second\n", "second"},
    {"repeated [General] section", "[General]\napi_key=one\n[Other]\nx=1\n[general]\napi_key=two\n", "two"},
    {"key before any section, then [General]", "api_key=root\nopen_remote=true\n[General]\napi_key=general\n",
     "general"},
    {"keys before any section only", "open_remote=true\napi_key=before any section\n", "before any section"},
    {"lines without \"=\"", "[General]\njust words\napi_key=kept\n[broken\nopen_remote=true\n", "kept"},
    {"comments", "; settings\n[General] ; ours\napi_key=abc ; note\n;api_key=commented\n", "abc"},
    {"blanks around \"=\"", "[General]\n  api_key \t=  spaced out  \n\topen_remote = true\n", "spaced out"},
    {"quoted value", "[General]\napi_key=\" a;b,c=d \"\n", " a;b,c=d "},
    {"quotes in a value", "[General]\napi_key=x  \"q\"\t y;z\nlogging_enabled=\"false\"\n", "x  qy"},
    {"quote running over a line end", "[General]\napi_key=\"one\ntwo\"\n", "one\ntwo"},
    {"backslash joining lines", "[General]\napi_key=one\\\r\ntwo\n", "onetwo"},
    {"other sections repeat our keys", "[General]\napi_key=ours\n[Other]\napi_key=theirs\napi_key=again\n", "ours"},
    {"unquoted comma: a list, no text", "[General]\napi_key=a , b\nopen_remote=true,false\n", ""},
    {"escapes", "[General]\napi_key=\\x1ABCDEF\\101\\q\\t\\\"\n",
     "\xEC\xB7\xAF"
     "A\t\""},
    {"trailing blanks stay after a quote", "[General]\napi_key=\"a\"b\t\n", "ab\t"},
    {"doubled @", "[General]\napi_key=@@x\n", "@x"},
    {"@Invalid()", "[General]\napi_key=@Invalid()\nopen_remote=@Invalid()\n", ""},
    {"@ByteArray", "[General]\napi_key=@ByteArray(bytes)\nopen_remote=@ByteArray(0)\n", "bytes"},
    {"@String", "[General]\napi_key=@String(text)\n", "text"},
    {"geometry: a ')' ends an argument too", "[General]\napi_key=@Point(1 2)4)\nopen_remote=@Size(1 2))\n",
     "@Point(1 2)4)"},
    {"geometry: a ')' makes the arguments right", "[General]\napi_key=@Point(1))\nlogging_enabled=@Rect(1 2)3)4)\n",
     ""},
    {"escaped key name", "[General]\napi%5Fkey=escaped name\n", "escaped name"},
    {"key escape with a 0x", "[General]\napi%U0x5Fkey=hex prefix\n", "hex prefix"},
    {"key escape with a sign", "[General]\napi%U+05Fkey=sign\n", "sign"},
    {"key escape with blanks", "[General]\napi%U5F  key=blanks after\napi%U\t05Fkey=blank before\n", "blank before"},
    {"key escape Qt does not take", "[General]\napi_key=kept\napi%U 5 Fkey=not ours\napi%U+ 5Fkey=nor this\n", "kept"},
    {"key escape ended by a NUL", "[General]\napi%U5F\0\0key=nul\n"s, "nul"},
    {"booleans", "[General]\nopen_remote=FALSE\nlogging_enabled=yes\n", ""},
    {"booleans from 0 and a blank", "[General]\nopen_remote=0\nlogging_enabled=\" \"\n", ""},
    {"section other than [General]", "[Other]\nopen_remote=true\napi_key=theirs\n", ""},
    {"empty file", "", ""},
    // Qt's binary form of a value (its data stream, version Qt 4.0), as escapes in the text.
    {"@Variant: bool and string", R"([General]
open_remote=@Variant(\0\0\0\x1\x1)
api_key=@Variant(\0\0\0\n\0\0\0\x6\0K\0\x45\0Y)
)",
     "KEY"},
    {"@Variant cut short: Qt reads its closing parenthesis too", R"([General]
open_remote=@Variant(\0\0\0\x1)
logging_enabled=@Variant(\0\0\0\x1\0)
api_key=@Variant(\0\0\0\n\0\0\0\x2\0)
)",
     ")"},
    {"@Variant: int", R"([General]
api_key=@Variant(\0\0\0\x2\xff\xff\xff\xfe)
open_remote=@Variant(\0\0\0\x2\0\0\0\0)
logging_enabled=@Variant(\0\0\0\x2\0\0\x1\0)
)",
     "-2"},
    {"@Variant: uint, long long, unsigned long long", R"([General]
open_remote=@Variant(\0\0\0\x3\0\0\0\x1)
logging_enabled=@Variant(\0\0\0\x4\0\0\0\0\0\0\0\0)
api_key=@Variant(\0\0\0\x5\xff\xff\xff\xff\xff\xff\xff\xff)
)",
     "18446744073709551615"},
    {"@Variant: char", R"([General]
api_key=@Variant(\0\0\0\a\0\x41)
open_remote=@Variant(\0\0\0\a\0\0)
logging_enabled=@Variant(\0\0\0\a\x1\0)
)",
     "A"},
    {"@Variant: byte array, its text ends at a NUL", R"([General]
api_key=@Variant(\0\0\0\f\0\0\0\x2\x41\0\x42)
open_remote=@Variant(\0\0\0\f\0\0\0\x1\x30)
logging_enabled=@Variant(\0\0\0\f\xff\xff\xff\xff)
)",
     "A"},
    {"@Variant: a character beyond Latin-1 streams as '?'", R"([General]
api_key=@Variant(\0\0\0\n\0\0\0\x2\x100\x41)
)",
     "\xE3\xBD\x81"},
    {"@Variant: a text of odd length, or longer than the data, is empty", R"([General]
api_key=@Variant(\0\0\0\n\0\0\0\x6\0K\0K)
open_remote=@Variant(\0\0\0\n\0\0\0\x3\0K)
logging_enabled=@Variant(\0\0\0\n\x7f\xff\xff\xff\0K)
)",
     ""},
    {"@Variant: no value", R"([General]
api_key=@Variant(\0\0\0\0)
open_remote=@Variant()
)",
     ""},
    {"@DateTime form (Qt 5.6 stream: a null flag) holding a bool", R"([General]
open_remote=@DateTime(\0\0\0\x1\0\x1)
api_key=@DateTime(\0\0\0\n\x1\0\0\0\x2\0Z)
)",
     "Z"},
    // Qt writes long, short, char, their unsigned forms and float with Qt 4's type numbers (129 on).
    {"@Variant: short 1 and long 2^40, as Qt writes them", R"([General]
open_remote=@Variant(\0\0\0\x82\0\x1)
api_key=@Variant(\0\0\0\x81\0\0\x1\0\0\0\0\0)
)",
     "1099511627776"},
    {"@Variant: unsigned char 0xe4 is one character, not a number", R"([General]
api_key=@Variant(\0\0\0\x86\xe4)
open_remote=@Variant(\0\0\0\x86\0)
)",
     "\xC3\xA4"},
    {"@Variant: float 0.1 reads widened to double; 0.5 rounds to true, -0.5 to false", R"ini([General]
api_key="@Variant(\0\0\0\x87=\xcc\xcc\xcd)"
open_remote=@Variant(\0\0\0\x87?\0\0\0)
logging_enabled=@Variant(\0\0\0\x87\xbf\0\0\0)
)ini",
     "0.10000000149011612"},
    {"@Variant: QObject* has no value", R"([General]
api_key=@Variant(\0\0\0\x88)
)",
     ""},
    {"@Variant: Qt 5's own number of long, and a double", R"([General]
api_key=@Variant(\0\0\0\x20\xff\xff\xff\xff\xff\xff\xff\xfe)
open_remote=@Variant(\0\0\0\x6\xc0\x34\0\0\0\0\0\0)
)",
     "-2"},
    {"@DateTime form: a float in 8 bytes, as a double", R"([General]
api_key=@DateTime(\0\0\0\x26\0\x41\xcd\xcd\x65\0\0\0\0)
)",
     "1e+09"},
};

TEST_F(SettingsIniTest, HandEditedFilesReadAsQtReadsThem) {
    for (const HandEditedFile& file : kHandEditedFiles) {
        SCOPED_TRACE(file.what);
        std::string path = fileWith(file.text);
        StoredSettings qt = readWithQt(path).ours;
        ASSERT_EQ(qt.apiKey, file.apiKeyQtReads) << "Qt reads this file differently than the table says";
        expectSameSettings(telquery::readSettingsFile(path), qt);
    }
}

TEST_F(SettingsIniTest, MissingFileGivesTheDefaults) {
    expectSameSettings(telquery::readSettingsFile(newPath()), StoredSettings());
}

// Every value of the binary types the store reads (bool, the integers, the real numbers, the
// characters, text, byte array), its data cut anywhere: random bytes after the type number, each
// written as an escape. In Qt's two streams: "@Variant" (Qt 4.0, whose numbers for long to signed
// char Qt writes 97 higher than its own) and "@DateTime" (Qt 5.6, with a null flag).
TEST_F(SettingsIniTest, GeneratedVariantFormsReadAsQtReadsThem) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 14), small(0, 3);
    const int types[] = {1, 2, 3, 4, 5, 6, 7, 10, 12, 32, 33, 34, 35, 36, 37, 38, 40};
    const int typeCount = sizeof(types) / sizeof(types[0]);
    auto escape = [](int value) {
        char text[8];
        std::snprintf(text, sizeof(text), "\\x%x", value);
        return std::string(text);
    };
    for (int round = 0; round < 900; ++round) {
        const int type = types[round % typeCount];
        const int form = round / typeCount % 3;  // @Variant with Qt 4's numbers, with Qt 5's, @DateTime
        std::string text = "[General]\n";
        for (const char* key : {"api_key", "open_remote"}) {
            std::string value = form == 2 ? "@DateTime(\\0\\0\\0" + escape(type) + escape(small(random) % 2)
                                          : "@Variant(\\0\\0\\0" + escape(form == 0 && type >= 32 ? type + 97 : type);
            // Short lengths often, so a text or byte array fits its data now and then.
            if (type == 10 || type == 12) value += "\\0\\0\\0" + escape(2 * small(random));
            for (int i = length(random); i > 0; --i) value += escape(byte(random));
            text += std::string(key) + "=" + value + ")\n";
        }
        SCOPED_TRACE(text);
        const std::string path = fileWith(text);
        const StoredSettings ours = telquery::readSettingsFile(path);
        expectSameSettings(ours, readWithQt(path).ours);
        EXPECT_EQ(ours.unreadKeys, 0u);
    }
}

// Each number type Qt stores in its binary form, written by Qt with values at the edges (zero,
// the extremes, halves that round either way, characters beyond ASCII, both notations of a real
// number, nan, infinities), and doubles, which Qt writes as text: the store reads the text and the
// truth Qt reads.
TEST_F(SettingsIniTest, NumbersQtWritesReadAsQtReadsThem) {
    const QVariant numbers[] = {
        QVariant::fromValue(0L),
        QVariant::fromValue(-1L),
        QVariant::fromValue(std::numeric_limits<long>::min()),
        QVariant::fromValue(std::numeric_limits<unsigned long>::max()),
        QVariant::fromValue(static_cast<short>(-32768)),
        QVariant::fromValue(static_cast<unsigned short>(65535)),
        QVariant::fromValue('\0'),
        QVariant::fromValue('z'),
        QVariant::fromValue(static_cast<signed char>(-1)),
        QVariant::fromValue(static_cast<unsigned char>(0x7F)),
        QVariant::fromValue(static_cast<unsigned char>(0xFF)),
        QVariant::fromValue(0.5f),
        QVariant::fromValue(-0.5f),
        QVariant::fromValue(0.49999997f),
        QVariant::fromValue(-0.50000006f),
        QVariant::fromValue(1e20f),
        QVariant::fromValue(-1e20f),
        QVariant::fromValue(1e-40f),
        QVariant::fromValue(std::numeric_limits<float>::quiet_NaN()),
        QVariant::fromValue(-std::numeric_limits<float>::infinity()),
        QVariant::fromValue(static_cast<QObject*>(nullptr)),  // Qt warns it saves the type alone
        QVariant(-0.5),
        QVariant(1e16),
        QVariant(-1e-300),
    };
    for (const QVariant& number : numbers) {
        const std::string written = newPath();
        {
            QSettings qt(QString::fromStdString(written), QSettings::IniFormat);
            for (const char* key : {"api_key", "open_remote", "logging_enabled"}) qt.setValue(key, number);
        }
        // Qt's cache would give the writer's values at that path, not what the file holds.
        const std::string path = fileWith(textOf(written));
        SCOPED_TRACE(textOf(path));
        const StoredSettings ours = telquery::readSettingsFile(path);
        expectSameSettings(ours, readWithQt(path).ours);
        EXPECT_EQ(ours.unreadKeys, 0u);
    }
}

// Binary forms Qt reads as types the store does not convert (a date and time, a list, an address,
// an identifier as Qt writes them): the store takes the default and marks the key, and a save that
// brings no new value of the caller's own for it leaves its line as it is, so Qt still reads the
// same.
TEST_F(SettingsIniTest, ValuesTheStoreCannotReadStayAsTheyAreOnASave) {
    const std::vector<std::string> unread = {
        R"(@DateTime(\0\0\0\x10\0\0%\x80\x83\0\0\0\0\0\x1))",
        R"(@Variant(\0\0\0\v\0\0\0\x1\0\0\0\x2\0K))",
        R"(@Variant(\0\0\0\x11\0\0\0\x15https://example.org/x))",
        R"ini("@Variant(\0\0\0\x7f\0\0\0\x6QUuid\0o\x1b,=\x11\x11\"\"33DDUUff)")ini",
    };
    for (const std::string& value : unread) {
        SCOPED_TRACE(value);
        const std::string text = "[General]\napi_key=" + value + "\nother=1\nopen_remote=" + value + "\n";
        const std::string path = fileWith(text);
        const QtView before = readWithQt(path);
        EXPECT_FALSE(before.ours.openRemote) << "Qt takes such a switch as off too";
        StoredSettings read = telquery::readSettingsFile(path);
        EXPECT_EQ(read.unreadKeys, unsigned{telquery::kApiKeyKey | telquery::kOpenRemoteKey});
        expectSameSettings(read, StoredSettings());

        // A new key of the caller's replaces that value; the switch it has no value of its own for stays.
        read.apiKey = "NEW-KEY";
        read.unreadKeys &= ~telquery::kApiKeyKey;
        ASSERT_TRUE(telquery::writeSettingsFile(path, read));
        const QtView after = readWithQt(path);
        EXPECT_EQ(after.ours.apiKey, "NEW-KEY");
        EXPECT_EQ(after.ours.openRemote, before.ours.openRemote);
        EXPECT_NE(textOf(path).find("\nopen_remote=" + value + "\n"), std::string::npos) << textOf(path);
        EXPECT_EQ(after.others, before.others);
    }
}

// Keys Qt must escape or quote to read them back: control characters and non-ASCII (followed by
// hex digits, which Qt must keep out of the escape's number), a leading "@" (Qt's mark of typed
// values), quotes, comment and list marks, backslashes, blanks at the ends.
const std::vector<StoredSettings> kAwkwardKeys = {
    {false, false, "7AC7-8ZZV-NT5M-ZO2G-8DNN-SC9G"},
    {true, false,
     "\x01"
     "ABC"},
    {false, true,
     "\x1f"
     "0f\x7f"
     "a\x1b"
     "G"},
    {true, true, "\xC3\xA4"},
    {false, false,
     "\xC3\xA4"
     "bcg \xE2\x82\xAC"
     "1 \xF0\x9F\x98\x80"
     "a"},
    {true, false, "@x"},
    {false, true, "@@x"},
    {true, true, "@Invalid()"},
    {false, false, "@ByteArray(x)"},
    {true, false, "own key;with,marks=and \"quotes\""},
    {false, true, "back\\slash\\x41\\"},
    {true, true, " blanks at both ends "},
    {false, false, "\ttab, line\nfeed\r\v"},
    {true, false, ";"},
    {false, false, ""},
};

TEST_F(SettingsIniTest, QtReadsTheKeysTheStoreWrites) {
    for (const StoredSettings& c : kAwkwardKeys) {
        SCOPED_TRACE(c.apiKey);
        std::string path = newPath();
        ASSERT_TRUE(telquery::writeSettingsFile(path, c));
        expectSameSettings(readWithQt(path).ours, c);
    }
}

TEST_F(SettingsIniTest, StoreReadsTheKeysQtWrites) {
    for (const StoredSettings& c : kAwkwardKeys) {
        SCOPED_TRACE(c.apiKey);
        std::string path = newPath();
        writeWithQt(path, c);
        expectSameSettings(telquery::readSettingsFile(path), c);
    }
}

TEST_F(SettingsIniTest, ANewFileIsTheOneQtWritesAndOwnerOnly) {
    for (const StoredSettings& c : kAwkwardKeys) {
        SCOPED_TRACE(c.apiKey);
        std::string ours = newPath();
        std::string qts = newPath();
        ASSERT_TRUE(telquery::writeSettingsFile(ours, c));
        writeWithQt(qts, c);
        EXPECT_EQ(textOf(ours), textOf(qts));
        struct stat info {};
        ASSERT_EQ(stat(ours.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the key: owner only";
    }
}

struct FileToRewrite {
    const char* what;
    std::string text;
    std::vector<std::string> keptText;  // parts Qt drops on a rewrite that the store keeps
};

const std::vector<FileToRewrite> kFilesToRewrite = {
    {"hand-edited: mark, CR LF, comments, repeats, non-ASCII elsewhere",
     std::string(kMark) + "; my settings\r\n"
                          "[General]\r\n"
                          "api_key=old\r\n"
                          "other = kept ; note\r\n"
                          "junk without equals\r\n"
                          "api_key=older\r\n"
                          "open_remote=true\r\n"
                          "\r\n"
                          "[Group]\r\n"
                          "value=1\r\n"
                          "value=2\r\n"
                          "text=\xC3\xA4 \"quoted\r\nover lines\"\r\n"
                          "[General]\r\n"
                          "later=1\r\n"
                          "logging_enabled=true\r\n",
     {"; my settings\r\n", "junk without equals\r\n", "value=1\r\n"}},
    {"keys before any section, no [General]", "other=root\napi_key=old\n[Group]\nvalue=2\n", {}},
    {"the file Qt writes", "[General]\napi_key=old\nlogging_enabled=true\nopen_remote=false\nother=1\n", {}},
    {"[General] as the last line, no line end", "[Group]\nvalue=2\n[General]", {}},
    {"a quote open to the end", "[Group]\nvalue=\"open to the end", {}},
    {"a backslash at the end", "[Group]\nvalue=joined\\", {}},
    {"a backslash and a line end at the end", "[Group]\nvalue=joined\\\n", {}},
    {"our key under escaped names Qt decodes", "[General]\napi%U0x5Fkey=old\nopen%U+05Fremote=old\n", {}},
    {"our key under an escape a NUL ends", "[General]\napi%U5F\0\0key=old\n"s, {}},
    {"our key first, a byte-order mark in the next line",
     std::string("api_key=old\n") + kMark + "other=1\nvalue=\xC3\xA4\n",
     {}},
};

// Writing keeps every other key and section with the value Qt reads for it, and writes ours once.
TEST_F(SettingsIniTest, WritingKeepsWhatElseTheFileHolds) {
    const StoredSettings written{true, false, "new \xC3\xA4 key"};
    for (const FileToRewrite& file : kFilesToRewrite) {
        SCOPED_TRACE(file.what);
        QtView before = readWithQt(fileWith(file.text));
        std::string path = fileWith(file.text);
        ASSERT_TRUE(telquery::writeSettingsFile(path, written));
        QtView after = readWithQt(path);
        expectSameSettings(after.ours, written);
        EXPECT_EQ(after.others, before.others);
        std::string text = textOf(path);
        for (const std::string& kept : file.keptText) EXPECT_NE(text.find(kept), std::string::npos) << kept;
        EXPECT_EQ(text.rfind(kMark, 0), file.text.rfind(kMark, 0)) << "a byte-order mark stays at the start, or absent";
        EXPECT_EQ(text.find("old"), std::string::npos) << "no earlier value of ours stays behind";
    }
}

TEST_F(SettingsIniTest, AFileOpenToOthersIsMadeOwnerOnlyAndAMissingOneIsNotCreated) {
    std::string missing = newPath();
    telquery::restrictToOwner(missing);
    EXPECT_FALSE(fs::exists(missing));
    std::string path = fileWith("[General]\napi_key=secret\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    telquery::restrictToOwner(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(telquery::readSettingsFile(path).apiKey, "secret");
}

TEST_F(SettingsIniTest, WriteFailureIsReportedAndLeavesNoFile) {
    std::string inMissingFolder = m_folder + "/no/such/folder/telquery.ini";
    EXPECT_FALSE(telquery::writeSettingsFile(inMissingFolder, kAwkwardKeys[0]));
    EXPECT_FALSE(fs::exists(inMissingFolder));

    fs::create_directory(m_folder + "/folder");
    std::string folderInTheWay = m_folder + "/folder/telquery.ini";
    fs::create_directory(folderInTheWay);
    std::string failure;
    EXPECT_FALSE(telquery::writeSettingsFile(folderInTheWay, kAwkwardKeys[0], &failure));
    EXPECT_NE(failure, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder + "/folder"), fs::directory_iterator()), 1);

    // A step after the temporary file was made fails (a file size limit stops its writing): it goes
    // again, and the old file stays.
    fs::create_directory(m_folder + "/limited");
    const std::string limited = m_folder + "/limited/telquery.ini";
    const std::string old = "[General]\napi_key=old\n";
    std::ofstream(limited, std::ios::binary) << old;
    const std::string report = child_process::run([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{8, 8};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return std::string("child: no limit");
        std::string why;
        return telquery::writeSettingsFile(limited, kAwkwardKeys[0], &why) ? std::string("written") : why;
    });
    EXPECT_EQ(report.rfind("cannot write the temporary file: ", 0), 0u) << report;
    EXPECT_EQ(textOf(limited), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder + "/limited"), fs::directory_iterator()), 1);
}

// What a folder holds after a save, for comparing the store with Qt: every entry with its kind, a
// link with its text (the folder's own path in it as "<folder>"), a file with the values Qt reads
// from it.
std::map<std::string, std::string> entriesOf(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            std::string target = fs::read_symlink(entry.path()).string();
            if (target.rfind(folder, 0) == 0) target.replace(0, folder.size(), "<folder>");
            entries[name] = "link to " + target;
        } else if (entry.is_directory()) {
            entries[name] = "folder";
        } else {
            QtView view = readWithQt(entry.path().string());
            entries[name] = "file: " + view.ours.apiKey + (view.ours.openRemote ? " open" : " closed") +
                            (view.ours.loggingEnabled ? " logging" : " quiet") + " others:";
            for (const auto& [key, value] : view.others) entries[name] += " " + key + "=" + value;
        }
    }
    return entries;
}

void makeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What is no regular file at the settings path is neither read (a device may never end, a pipe
// never be written) nor replaced. Each case runs in a child with a bound on time and memory.
TEST_F(SettingsIniTest, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs) {
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        fs::file_type type;
    } cases[] = {
        {"a pipe", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, fs::file_type::fifo},
        {"a link to the zero device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         fs::file_type::symlink},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = newPath() + ".d";
        fs::create_directory(folder);
        const std::string path = folder + "/telquery.ini";
        c.make(path);
        ASSERT_EQ(fs::symlink_status(path).type(), c.type);
        const std::string report = child_process::run([&] {
            const rlimit memory{1u << 30, 1u << 30};
            ::setrlimit(RLIMIT_AS, &memory);
            telquery::FileState state = telquery::FileState::Read;
            std::string why, failure;
            telquery::readSettingsFile(path, &state, &why);
            const bool written = telquery::writeSettingsFile(path, kAwkwardKeys[1], &failure);
            return std::string(state == telquery::FileState::Unreadable ? "unreadable" : "read") + " (" + why + "), " +
                   (written ? "written" : failure);
        });
        EXPECT_EQ(report, "unreadable (it is not a regular file), cannot read it: it is not a regular file");
        EXPECT_EQ(fs::symlink_status(path).type(), c.type);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing beside it";
    }
}

// What a save leaves behind when it is cut short: its temporary file, with the mark only a save
// gives (mode 0200: write only, for its owner). Each test file here is made so by hand.
void markAsLeftover(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0200), 0) << path; }

// A save removes the temporary files an earlier save cut short left beside the file (they hold a
// key), but nothing else: not a marked file under a name of another form, not a name of that form
// that is a link or a folder, not one a save under way holds.
TEST_F(SettingsIniTest, ASaveRemovesTemporaryFilesAnEarlierSaveLeft) {
    const std::string folder = newPath() + ".d";
    fs::create_directory(folder);
    const std::string path = folder + "/telquery.ini";
    makeFile(path, "[General]\napi_key=old\n");
    const std::vector<std::string> leftovers = {"telquery.ini.0a1b2c3d.tmp", "telquery.ini.zzzzzzzz.tmp"};
    for (const std::string& name : leftovers) {
        makeFile(folder + "/" + name, "[General]\napi_key=leaked\n");
        markAsLeftover(folder + "/" + name);
    }
    makeFile(folder + "/elsewhere.txt", "untouched");
    const std::vector<std::string> kept = {"telquery.ini.20261215",      "telquery.ini.backup01.tmp.bak",
                                           "telquery.ini.ABCDEFGH.tmp",  "telquery.ini.abcdefg.tmp",
                                           "telquery.ini.abcdefghi.tmp", "other.ini.abcdefgh.tmp",
                                           "telquery.ini.link0000.tmp",  "telquery.ini.fold0000.tmp",
                                           "telquery.ini.held0000.tmp",  "elsewhere.txt"};
    for (size_t i = 0; i + 4 < kept.size(); ++i) {
        makeFile(folder + "/" + kept[i], "mine");
        markAsLeftover(folder + "/" + kept[i]);
    }
    fs::create_symlink("elsewhere.txt", folder + "/telquery.ini.link0000.tmp");
    fs::create_directory(folder + "/telquery.ini.fold0000.tmp");
    makeFile(folder + "/telquery.ini.held0000.tmp", "a save under way");
    const int held = ::open((folder + "/telquery.ini.held0000.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    markAsLeftover(folder + "/telquery.ini.held0000.tmp");

    ASSERT_TRUE(telquery::writeSettingsFile(path, kAwkwardKeys[0]));
    ::close(held);
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/" + name))) << name;
    EXPECT_EQ(textOf(folder + "/elsewhere.txt"), "untouched");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(kept.size() + 1));
}

// Files of the user's that only have the name of a temporary file (a dated copy, a backup held
// open by another program, a read-only one, an owner-only one; when the tests run as root, a
// write-only one of another account) are never touched by a save: not opened, so not locked,
// written or removed. inotify sees every open of them.
TEST_F(SettingsIniTest, FilesOfTheUsersUnderATemporaryNameAreNeverTouched) {
    const std::string folder = newPath() + ".d";
    fs::create_directory(folder);
    const std::string path = folder + "/telquery.ini";
    struct UserFile {
        std::string name;
        mode_t mode;
    };
    std::vector<UserFile> files = {{"telquery.ini.20240517.tmp", 0644},
                                   {"telquery.ini.backup01.tmp", 0644},
                                   {"telquery.ini.readonly.tmp", 0400},
                                   {"telquery.ini.private0.tmp", 0600}};
    const bool root = ::geteuid() == 0;
    if (root) files.push_back({"telquery.ini.nobody00.tmp", 0200});
    for (const UserFile& file : files) {
        makeFile(folder + "/" + file.name, "[General]\napi_key=" + file.name + "\n");
        ASSERT_EQ(::chmod((folder + "/" + file.name).c_str(), file.mode), 0);
    }
    if (root) {
        ASSERT_EQ(::chown((folder + "/telquery.ini.nobody00.tmp").c_str(), child_process::kNobody, 0), 0);
    }
    const std::string backup = folder + "/telquery.ini.backup01.tmp";
    const child_process::Staying holder([&] {
        return ::open(backup.c_str(), O_RDONLY) >= 0 ? std::string("holding") : std::string("child: cannot open");
    });
    ASSERT_EQ(holder.report(), "holding");

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const UserFile& file : files)
        ASSERT_GE(
            ::inotify_add_watch(watch, (folder + "/" + file.name).c_str(),
                                IN_ACCESS | IN_ATTRIB | IN_MODIFY | IN_OPEN | IN_CLOSE | IN_DELETE_SELF | IN_MOVE_SELF),
            0);
    for (int save = 0; save < 3; ++save) ASSERT_TRUE(telquery::writeSettingsFile(path, kAwkwardKeys[save]));
    char events[4096];
    const ssize_t seen = ::read(watch, events, sizeof(events));
    EXPECT_EQ(seen, -1) << "a save touched a file of the user's";
    ::close(watch);

    for (const UserFile& file : files) {
        SCOPED_TRACE(file.name);
        const std::string at = folder + "/" + file.name;
        struct stat info {};
        ASSERT_EQ(::stat(at.c_str(), &info), 0) << "still there";
        EXPECT_EQ(info.st_mode & 07777, file.mode);
        ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
        EXPECT_EQ(textOf(at), "[General]\napi_key=" + file.name + "\n");
    }
}

// A save killed between writing its temporary file and putting it in place (here at the flush,
// in a child process) leaves that file with the key in it; the next save removes it.
TEST_F(SettingsIniTest, ASaveKilledBeforeItsRenameLeavesItsKeyToTheNextSave) {
    const std::string folder = newPath() + ".d";
    fs::create_directory(folder);
    const std::string path = folder + "/telquery.ini";
    const std::string old = "[General]\napi_key=old\n";
    makeFile(path, old);
    const StoredSettings killed{false, false, "KILL-EDMI-DSAV-E000-0000-0000"};
    const std::string report = child_process::run([&] {
        file_call_recorder::atSync([] { ::raise(SIGKILL); });
        telquery::writeSettingsFile(path, killed);
        return std::string("child: the save went through");
    });
    EXPECT_EQ(report, "child: ended abnormally after: ");
    EXPECT_EQ(textOf(path), old) << "the file is as it was";

    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "telquery.ini") leftovers.push_back(entry.path().string());
    ASSERT_EQ(leftovers.size(), 1u) << "the temporary file is left behind";
    const std::string leftover = leftovers.front();
    EXPECT_EQ(fs::path(leftover).filename().string().rfind("telquery.ini.", 0), 0u) << leftover;
    struct stat info {};
    ASSERT_EQ(::stat(leftover.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0200u) << "marked as a save makes it";
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);  // for a moment, to read it
    EXPECT_NE(textOf(leftover).find(killed.apiKey), std::string::npos) << "the key is in it";
    markAsLeftover(leftover);

    ASSERT_TRUE(telquery::writeSettingsFile(path, kAwkwardKeys[0]));
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << "the next save removes it";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    expectSameSettings(telquery::readSettingsFile(path), kAwkwardKeys[0]);
}

struct LinkedFile {
    const char* what;
    void (*make)(const std::string& folder);  // makes telquery.ini in the folder
};

const std::vector<LinkedFile> kLinkedFiles = {
    {"a link to a file in another folder",
     [](const std::string& folder) {
         makeFile(folder + "/real/target.ini", "[General]\napi_key=old\nother=1\n");
         fs::create_symlink("real/target.ini", folder + "/telquery.ini");
     }},
    {"a link with a full path",
     [](const std::string& folder) {
         makeFile(folder + "/full.ini", "[Group]\nvalue=2\n");
         fs::create_symlink(folder + "/full.ini", folder + "/telquery.ini");
     }},
    {"a link to a link in another folder",
     [](const std::string& folder) {
         makeFile(folder + "/s/f.ini", "api_key=old\n");
         fs::create_symlink("f.ini", folder + "/s/l2");
         fs::create_symlink("s/l2", folder + "/telquery.ini");
     }},
    {"a link to a file not there yet",
     [](const std::string& folder) { fs::create_symlink("gone.ini", folder + "/telquery.ini"); }},
    {"links that go round",
     [](const std::string& folder) {
         fs::create_symlink("b.ini", folder + "/telquery.ini");
         fs::create_symlink("telquery.ini", folder + "/b.ini");
     }},
};

// A link at telquery.ini stays and the file it leads to gets the values, as with Qt.
TEST_F(SettingsIniTest, ALinkAtTheFileIsWrittenWhereItLeadsAsQtDoes) {
    const StoredSettings written{true, false, "new key"};
    for (const LinkedFile& layout : kLinkedFiles) {
        SCOPED_TRACE(layout.what);
        std::string qtFolder = newPath() + ".qt";
        std::string ourFolder = newPath() + ".store";
        for (const std::string& folder : {qtFolder, ourFolder}) {
            fs::create_directory(folder);
            layout.make(folder);
        }
        writeWithQt(qtFolder + "/telquery.ini", written);
        ASSERT_TRUE(telquery::writeSettingsFile(ourFolder + "/telquery.ini", written));
        EXPECT_EQ(entriesOf(ourFolder), entriesOf(qtFolder));
    }
}

// Names a temporary file once had (a fixed one) may hold anything: the save neither writes through
// nor fails on what it finds there.
TEST_F(SettingsIniTest, WhatLiesUnderAnOldTemporaryNameStaysUntouched) {
    const StoredSettings written{false, true, "SECRET-KEY"};
    for (bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "a link" : "a folder");
        std::string folder = newPath() + ".d";
        fs::create_directory(folder);
        std::string elsewhere = folder + "/elsewhere.txt";
        makeFile(elsewhere, "untouched");
        if (asLink)
            fs::create_symlink(elsewhere, folder + "/telquery.ini.new");
        else
            fs::create_directory(folder + "/telquery.ini.new");
        ASSERT_TRUE(telquery::writeSettingsFile(folder + "/telquery.ini", written));
        EXPECT_EQ(textOf(elsewhere), "untouched");
        EXPECT_EQ(fs::symlink_status(folder + "/telquery.ini.new").type(),
                  asLink ? fs::file_type::symlink : fs::file_type::directory);
        EXPECT_EQ(fs::symlink_status(folder + "/telquery.ini").type(), fs::file_type::regular);
        expectSameSettings(readWithQt(folder + "/telquery.ini").ours, written);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "no file left over";
    }
}

// The new file must be on the disk before it replaces the old one: else a crash right after the
// rename can leave an empty file where the settings were.
TEST_F(SettingsIniTest, TheNewFileIsOnTheDiskBeforeItTakesThePlaceOfTheOld) {
    std::string path = fileWith("[General]\napi_key=old\n");
    file_call_recorder::start();
    bool written = telquery::writeSettingsFile(path, kAwkwardKeys[0]);
    std::vector<std::string> calls = file_call_recorder::stop();
    ASSERT_TRUE(written);
    auto renamed = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.rfind("rename ", 0) == 0 && call.size() > path.size() &&
               call.compare(call.size() - path.size() - 1, std::string::npos, " " + path) == 0;
    });
    ASSERT_NE(renamed, calls.end()) << "no rename onto " << path;
    std::string temporary = renamed->substr(7, renamed->size() - 7 - path.size() - 1);
    EXPECT_NE(std::find(calls.begin(), renamed, "sync " + temporary), renamed)
        << temporary << " was not flushed before the rename";
}

}  // namespace
