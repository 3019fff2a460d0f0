// The command processor's authentication gate: which command words a connection may send before
// "auth".
#include <gtest/gtest.h>

#include "parser.h"

namespace {

TEST(ParserGate, OnlyAFewTableWordsAreOpenBeforeAuth) {
    struct Case {
        const char* word;
        bool inTable;
        bool gated;
    } cases[] = {
        {"auth", true, false},
        {"help", true, false},  // open as soon as the help command is in the table
        {"quit", true, false},
        {"dummy_connectionestablished", true, false},
        {"dummy_connectionlost", true, false},
        {"clientnotifyregister", true, true},
        {"clientnotifyunregister", true, true},
        {"whoami", true, true},
        {"Help", true, true},
        {"help=1", true, true},
        // A word the table does not know goes to the server: never without the key.
        {"help", false, true},
        {"quit", false, true},
        {"someunknowncommand", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parser::needsAuthentication(c.word, c.inTable), c.gated) << c.word << (c.inTable ? " (in the table)" : " (forwarded)");
}

}  // namespace
