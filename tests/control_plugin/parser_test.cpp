// The command processor core over a real pipe, with the stand-in voice client behind it: the reply
// forms byte for byte, the command table, notifications and the return-code prefix.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser.h"
#include "pipe_controller.h"
#include "plugin_state.h"
#include "test_home.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace {

using control::Parser;
using control::Request;
using control_test::pollUntil;
using pipe_test::PipeController;
using pipe_test::ReadStatus;
using voice_host::slot::lookupErrorMessage;
using namespace std::chrono_literals;

// Answers with the success prefix and no items.
HostErrorCode itemsNone(Parser& parser, ParameterParser& params, Request& request) {
    // The reply holds only what writeSuccessPrefix writes. Per the expected replies, that is
    // "error id=0 msg=ok" plus a returnCode item, bare "returnCode" when the request sent none or
    // sent it without a value.
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    return parser.sendReply(builder, request);
}

// Answers with two result items.
HostErrorCode itemsTwo(Parser& parser, ParameterParser& params, Request& request) {
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    // addEscaped escapes the value (a space becomes \s and | becomes \p in the expected reply).
    // addSeparator writes the raw | that starts the next item.
    builder.addEscaped("name", StringRef("a b"));
    builder.addSeparator();
    builder.addEscaped("name", StringRef("c|d"));
    return parser.sendReply(builder, request);
}

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Texts for the codes the replies look up. A code with no text here comes back as "error
        // N" in the expected replies, for example code 4 gives msg=error\s4.
        host.edit([](voice_host::World& world) {
            world.errorTexts[0] = "ok";
            world.errorTexts[256] = "command not found";
            world.errorTexts[522] = "version | mismatch";
            world.errorTexts[1538] = "invalid parameter";
        });
        // The host table is installed before the Parser is built and only cleared in TearDown
        // after the Parser is gone, so the Parser always has host functions to call.
        control::setHostFunctions(host.table());
        int32_t error = -1;
        // The Parser reports its start result through error. 0 means it started, while a second
        // Parser on the same name reports 257 (see ParserStartTest).
        parser.reset(new Parser(error, {{"items_none", &itemsNone},
                                        {"items_two", &itemsTwo},
                                        {"returns", [](Parser&, ParameterParser& params, Request&) {
                                             // This handler returns whatever code the request
                                             // names, so the generic error reply can be checked
                                             // for any 32-bit code, up to 4294967295.
                                             return static_cast<HostErrorCode>(params.getUInt64("code"));
                                         }}}));
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(controller.connect()) << controller.lastError();
        ASSERT_TRUE(controller.handshake(0x5EED));
        // Admission is polled, not assumed after the handshake, so the first request of a test
        // does not go out before connection 1 is admitted.
        ASSERT_TRUE(pollUntil([&] { return parser->isAdmitted(1); }));
    }
    void TearDown() override {
        // The Parser goes first, while the host table is still set; the table is emptied and the
        // host memory check runs only after that.
        parser.reset();
        control::setHostFunctions(HostFunctionTable{});
        EXPECT_EQ(host.memoryProblems(), "");
    }

    // Writes one line and returns the next line read. If no line comes, the test fails and
    // whatever line holds is returned.
    std::string reply(const std::string& request) {
        EXPECT_TRUE(controller.writeLine(request));
        std::string line;
        EXPECT_EQ(controller.readLine(line), ReadStatus::Line) << "no reply to " << request;
        return line;
    }

    control_test::TestHome home;
    voice_host::VoiceHost host;
    std::unique_ptr<Parser> parser;
    PipeController controller;
};

struct ReplyCase {
    const char* request;
    const char* reply;
};

// Traced rules: command words are case-sensitive, and "connect=1" is not the word connect. The
// version must be exactly "1", so 01 or no version gives 522. Only the first returnCode counts,
// and a returnCode without a value is left out of error replies. Escaped values pass through
// unchanged.
TEST_F(ParserTest, ReplyFormsByteForByte) {
    const ReplyCase cases[] = {
        {"nosuch returnCode=abc", "error id=256 msg=command\\snot\\sfound returnCode=abc"},
        {"nosuch", "error id=256 msg=command\\snot\\sfound"},
        {"connect version=1 returnCode=abc", "error id=0 msg=ok returnCode=abc"},
        {"Connect version=1", "error id=256 msg=command\\snot\\sfound"},
        {"connect=1 version=1", "error id=256 msg=command\\snot\\sfound"},
        {"connect version=01", "error id=522 msg=version\\s\\p\\smismatch"},
        {"connect", "error id=522 msg=version\\s\\p\\smismatch"},
        {"items_none returnCode=abc", "error id=0 msg=ok returnCode=abc"},
        {"items_none", "error id=0 msg=ok returnCode"},
        {"items_none returnCode", "error id=0 msg=ok returnCode"},
        {"items_two returnCode=x", "error id=0 msg=ok returnCode=x|name=a\\sb|name=c\\pd"},
        {"getControlPluginVersion", "error id=0 msg=ok returnCode|result=1.3"},
        {"getControlPluginVersion returnCode=7", "error id=0 msg=ok returnCode=7|result=1.3"},
        {"nosuch returnCode=first returnCode=second", "error id=256 msg=command\\snot\\sfound returnCode=first"},
        {"nosuch returnCode", "error id=256 msg=command\\snot\\sfound"},
        {"nosuch returnCode=a\\sb\\pc", "error id=256 msg=command\\snot\\sfound returnCode=a\\sb\\pc"},
        {"returns code=4294967295", "error id=4294967295 msg=error\\s4294967295"},
        {"returns code=0 returnCode=z", "error id=0 msg=ok returnCode=z"},
        // A handler passing on a host code 4 has not answered: the generic reply still goes out.
        {"returns code=4 returnCode=z", "error id=4 msg=error\\s4 returnCode=z"},
    };
    for (const ReplyCase& c : cases) EXPECT_EQ(reply(c.request), c.reply) << "request: " << c.request;
}

// Lines that are only spaces or separators produce no reply. The next line read is the answer to
// connect, not an error for either blank line.
TEST_F(ParserTest, LinesWithoutTokensGetNoReply) {
    ASSERT_TRUE(controller.writeLine(" "));
    ASSERT_TRUE(controller.writeLine(" | |"));
    // The next reply is the one for the line behind them.
    EXPECT_EQ(reply("connect version=1"), "error id=0 msg=ok");
}

TEST_F(ParserTest, FailedTextLookupGivesABareMsg) {
    // With the host's text lookup made to fail (result 1), msg is written with no value. Setting
    // the result back to 0 brings the text back.
    host.setResult(lookupErrorMessage, 1);
    EXPECT_EQ(reply("nosuch returnCode=abc"), "error id=256 msg returnCode=abc");
    host.setResult(lookupErrorMessage, 0);
    EXPECT_EQ(reply("nosuch"), "error id=256 msg=command\\snot\\sfound");
}

TEST_F(ParserTest, UnparsableLineGets1538WithoutReturnCode) {
    // The pipe drops NUL bytes, so the tokenizer's refusal is reached from inside.
    const char line[] = "nosuch\0 returnCode=abc";
    // sizeof - 1 drops only the literal's closing NUL and keeps the inner one, so 22 bytes reach
    // the Parser as data from connection 1. The reply still goes to the controller over the pipe.
    // No returnCode is echoed because the line is refused before its items are read.
    parser->onData(StringRef(line, sizeof(line) - 1), 1);
    std::string got;
    ASSERT_EQ(controller.readLine(got), ReadStatus::Line);
    EXPECT_EQ(got, "error id=1538 msg=invalid\\sparameter");
}

TEST_F(ParserTest, SendErrorCarriesExtraItems) {
    // Arguments: connection 1, code 2568, extra text, failed permission id, return code. Each
    // extra item is escaped, and quotes stay as they are. This host has no text for 2568, so msg
    // falls back to "error 2568".
    parser->sendError(1, 2568, "needs \"power\"", -7, "my tag");
    std::string got;
    ASSERT_EQ(controller.readLine(got), ReadStatus::Line);
    EXPECT_EQ(got, "error id=2568 msg=error\\s2568 extra_msg=needs\\s\"power\" failed_permid=-7 returnCode=my\\stag");
}

// A notification goes to every admitted controller only if it has a command word, at least one
// item, and a numeric non-negative schandlerid. The refused list covers non-numeric, bare, empty,
// missing and negative handlers, a word alone, and an item alone.
TEST_F(ParserTest, NotificationsNeedAWordAnItemAndAValidHandler) {
    PipeController second;
    ASSERT_TRUE(second.connect()) << second.lastError();
    ASSERT_TRUE(second.handshake(2));
    // The second controller is admitted as connection 2 whatever its handshake number.
    ASSERT_TRUE(pollUntil([&] { return parser->isAdmitted(2); }));

    const char* refused[] = {"notifyx schandlerid=abc a=1", "notifyx schandlerid a=1", "notifyx schandlerid= a=1",
                             "notifyx a=1",  "notifyx", "schandlerid=1", "notifyx schandlerid=-1"};
    for (const char* line : refused) parser->broadcastNotification(line);
    parser->broadcastNotification("notifyx schandlerid=1 name=a\\sb");
    for (PipeController* c : {&controller, &second}) {
        std::string got;
        ASSERT_EQ(c->readLine(got), ReadStatus::Line);
        EXPECT_EQ(got, "notifyx schandlerid=1 name=a\\sb") << "a malformed notification was sent";
        // Silence afterwards shows that none of the refused lines was sent after the valid one.
        EXPECT_TRUE(c->staysSilent(20ms));
    }
}

TEST_F(ParserTest, ReplyToAnEndedConnectionIsDropped) {
    // Wait until the Parser has dropped connection 1. A reply to it then goes nowhere, and a new
    // controller is still served normally.
    controller.close();
    ASSERT_TRUE(pollUntil([&] { return !parser->isAdmitted(1); }));
    parser->sendError(1, 0, "", 0, "");  // nothing to send it to, nothing happens
    PipeController next;
    ASSERT_TRUE(next.connect()) << next.lastError();
    ASSERT_TRUE(next.handshake(3));
    ASSERT_TRUE(next.writeLine("connect version=1"));
    std::string got;
    ASSERT_EQ(next.readLine(got), ReadStatus::Line);
    EXPECT_EQ(got, "error id=0 msg=ok");
}

// Both Parsers share one test home and so one pipe name. Only the first starts (0), and the second
// reports 257.
TEST(ParserStartTest, SecondProcessorOnTheSameNameReports257) {
    control_test::TestHome home;
    int32_t first = -1;
    int32_t second = -1;
    Parser one(first);
    Parser two(second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 257);
}

// An own code is: the prefix, one space, an unsigned decimal id that fits 32 bits, then the end or
// one space followed by the client part. Traced: "P 12 abc def" gives id 12 and client "abc def".
// "P  12" fails on its second space, and "P 4294967296" overflows 32 bits.
TEST(ReturnCodeTest, OwnCodesAreRecognisedAndTakenApart) {
    // The prefix is given with the size of the buffer it sits in (128).
    control::setReturnCodePrefix("P", 128);
    struct Case {
        const char* code;
        bool own;
        uint32_t id;
        const char* client;
    };
    const Case cases[] = {
        {"P 12 abc def", true, 12, "abc def"},
        {"P 12", true, 12, ""},
        {"P 12 ", true, 12, ""},
        {"P 007", true, 7, ""},
        {"P 0000000000000000000000000000000000000000042 t", true, 42, "t"},  // leading zeros, however many
        {"P 4294967295 x", true, 4294967295u, "x"},
        {"P 0", true, 0, ""},
        {"P ", false, 0, ""},
        {"P", false, 0, ""},
        {"P  12", false, 0, ""},
        {"P x1", false, 0, ""},
        {"P 4294967296", false, 0, ""},
        {"P -1", false, 0, ""},
        {"Q 12", false, 0, ""},
        {"P12", false, 0, ""},
    };
    for (const Case& c : cases) {
        const control::ParsedReturnCode parsed = control::parseReturnCode(c.code);
        EXPECT_EQ(parsed.own, c.own) << c.code;
        if (!c.own) continue;
        EXPECT_EQ(parsed.connectionID, c.id) << c.code;
        EXPECT_EQ(parsed.clientReturnCode, c.client) << c.code;
    }
    // A null code is never own.
    EXPECT_FALSE(control::parseReturnCode(nullptr).own);
}

// makeHostReturnCode writes the prefix, a space and the id, and adds a space and the client part
// only when that part is non-empty. Parsing it back keeps the inner double space of the client
// part.
TEST(ReturnCodeTest, MadeAndParsedBackUnchanged) {
    control::setReturnCodePrefix("PX", 128);
    EXPECT_EQ(control::makeHostReturnCode(7, ""), "PX 7");
    EXPECT_EQ(control::makeHostReturnCode(7, "move 1"), "PX 7 move 1");
    const auto parsed = control::parseReturnCode(control::makeHostReturnCode(42, "a b  c").c_str());
    EXPECT_TRUE(parsed.own);
    EXPECT_EQ(parsed.connectionID, 42u);
    EXPECT_EQ(parsed.clientReturnCode, "a b  c");
}

// The prefix is read up to its first NUL or the end of the given buffer, whichever comes first,
// and then a space is added. 128 'x' bytes with no NUL give 128 x plus the space, and "ab\0cd"
// gives "ab ".
TEST(ReturnCodeTest, PrefixNeverReachesBeyondItsBuffer) {
    char buffer[128];
    std::memset(buffer, 'x', sizeof(buffer));  // no NUL at all
    control::setReturnCodePrefix(buffer, sizeof(buffer));
    EXPECT_EQ(control::returnCodePrefix(), std::string(128, 'x') + " ");
    std::memcpy(buffer, "ab\0cd", 5);
    control::setReturnCodePrefix(buffer, sizeof(buffer));
    EXPECT_EQ(control::returnCodePrefix(), "ab ");
}

}  // namespace
