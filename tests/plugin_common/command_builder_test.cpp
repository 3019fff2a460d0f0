/*
 * Checks that CommandBuilder joins tokens, key=value items and '|' separators into one command
 * line, escaping values but never keys. Each table row runs its build lambda on a fresh builder
 * and reads the result three ways: toString twice, then copyTo into a string that already holds
 * text. So reading must leave the builder unchanged, and copyTo must replace the target's content.
 * The later tests push items across the internal block size, put a separator on a block's last
 * byte, and check that a moved-from or freed builder is empty and can be filled again.
 */
#include "command_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

// One table row: the name labels failures through SCOPED_TRACE, build fills a fresh builder, and
// expected is the whole line that toString must give.
struct BuildCase {
    const char* name;
    std::function<void(CommandBuilder&)> build;
    std::string expected;
};

TEST(CommandBuilder, Table) {
    // Rules these rows pin down: items are joined by one blank, but a separator has no blanks
    // around it. Separators at the end are dropped, while leading and inner ones stay, so two
    // inner separators give '||'. A key with an empty or null value is written bare, and an empty
    // key with an empty value writes nothing at all.
    const BuildCase cases[] = {
        {"talk status", [](CommandBuilder& b) { b.addToken("notifytalkstatuschange"); b.addUInt64("schandlerid", 1); b.addInt("status", 0); },
         "notifytalkstatuschange schandlerid=1 status=0"},
        {"separator has no blanks", [](CommandBuilder& b) { b.addInt("a", 1); b.addSeparator(); b.addInt("b", 2); }, "a=1|b=2"},
        {"trailing separators dropped", [](CommandBuilder& b) { b.addInt("a", 1); b.addSeparator(); b.addSeparator(); }, "a=1"},
        {"only separators", [](CommandBuilder& b) { b.addSeparator(); b.addSeparator(); }, ""},
        {"leading separator kept", [](CommandBuilder& b) { b.addSeparator(); b.addInt("a", 1); }, "|a=1"},
        {"separator inside kept", [](CommandBuilder& b) { b.addToken("w"); b.addSeparator(); b.addSeparator(); b.addToken("x"); }, "w||x"},
        {"empty value is bare key", [](CommandBuilder& b) { b.addToken("w"); b.addEscaped("k", ""); b.addEscaped("n", nullptr, 5); }, "w k n"},
        {"empty token writes nothing", [](CommandBuilder& b) { b.addToken(""); b.addToken(StringRef()); b.addToken("w"); b.addToken(""); }, "w"},
        {"empty key and empty value writes nothing", [](CommandBuilder& b) { b.addToken("w"); b.addEscaped("", ""); }, "w"},
        {"empty key with value", [](CommandBuilder& b) { b.addToken("w"); b.addEscaped("", "v"); }, "w =v"},
        {"escaped value", [](CommandBuilder& b) { b.addEscaped("msg", "a b/c|d\n"); }, "msg=a\\sb\\/c\\pd\\n"},
        {"unescaped value", [](CommandBuilder& b) { b.add("msg", false, StringRef("a b/c")); }, "msg=a b/c"},
        {"explicit length", [](CommandBuilder& b) { b.addEscaped("k", "abcdef", 3); }, "k=abc"},
        {"key never escaped", [](CommandBuilder& b) { b.addEscaped("a b", "c d"); }, "a b=c\\sd"},
        {"numbers", [](CommandBuilder& b) {
             // Each integer width at its extreme, including the most negative int32, must print in
             // full; floats print with exactly four decimals, so 1.5 gives 1.5000 and -0.125 gives
             // -0.1250.
             b.addUInt16("a", 65535); b.addUInt32("b", 4294967295u); b.addUInt64("c", std::numeric_limits<uint64_t>::max());
             b.addInt("d", std::numeric_limits<int32_t>::min()); b.addFloat("e", 1.5f); b.addFloat("f", -0.125f); },
         "a=65535 b=4294967295 c=18446744073709551615 d=-2147483648 e=1.5000 f=-0.1250"},
        {"list loop", [](CommandBuilder& b) {
             // The usual list shape: a header, a separator, then every item followed by its own
             // separator, so the loop needs no first-item check; the final separator is a trailing
             // one, which toString drops.
             b.addToken("error"); b.addInt("id", 0); b.addSeparator();
             for (int i = 1; i <= 3; ++i) { b.addInt("clid", i); b.addEscaped("name", "x y"); b.addSeparator(); } },
         "error id=0|clid=1 name=x\\sy|clid=2 name=x\\sy|clid=3 name=x\\sy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandBuilder b;
        c.build(b);
        EXPECT_EQ(b.toString(), c.expected);
        EXPECT_EQ(b.toString(), c.expected);  // toString leaves the builder as it was
        // Seeded with text so that a copyTo which appended instead of replacing would fail the
        // comparison.
        std::string out = "previous";
        b.copyTo(out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(CommandBuilder, NameConstructor) {
    // A builder made from a name holds just that name; an empty name writes nothing, so the first
    // item after it gets no leading blank.
    EXPECT_EQ(CommandBuilder("notifyx").toString(), "notifyx");
    CommandBuilder empty{StringRef("")};
    empty.addInt("a", 1);
    EXPECT_EQ(empty.toString(), "a=1");
}

TEST(CommandBuilder, ItemsStraddleBlocks) {
    // 3000 bytes cycling through the alphabet, so a chunk copied twice or out of order across
    // block edges shows up as wrong text, not only as a wrong length.
    std::string big(3000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    CommandBuilder b("w");
    b.add("k", false, StringRef(big));
    // size counts the bytes written: 'w', one blank, 'k', '=' and the 3000 value bytes, 3004 in
    // all, the same as the length of the text.
    EXPECT_EQ(b.size(), 1 + 1 + 1 + 1 + 3000u);
    EXPECT_EQ(b.toString(), "w k=" + big);

    // Many items across several blocks, each escaped value doubling in length.
    CommandBuilder many;
    std::string expected;
    // 1500 blanks escape to 1500 two-byte '\s' pairs, 3000 bytes per value, so the five items span
    // several blocks.
    std::string spaces(1500, ' ');
    std::string escapedSpaces;
    for (int i = 0; i < 1500; ++i) escapedSpaces += "\\s";
    for (int i = 0; i < 5; ++i) {
        many.addEscaped("v", StringRef(spaces));
        many.addSeparator();
        expected += (i ? "|" : "") + std::string("v=") + escapedSpaces;
    }
    EXPECT_EQ(many.toString(), expected);
    // size still counts the last separator, which toString drops. Each item is 'v=' plus 3000
    // bytes, 3002 in all, so five items with four inner bars give 15014, and size gives 15015.
    EXPECT_EQ(many.size(), expected.size() + 1);
}

TEST(CommandBuilder, SeparatorOnBlockBoundary) {
    CommandBuilder b;
    // BLOCK_SIZE - 1 filler bytes leave only the last byte of block 0 free, so the separator
    // becomes that byte and the item after it is the first thing written into block 1.
    b.append(std::string(CommandBuilder::BLOCK_SIZE - 1, 'x').data(), CommandBuilder::BLOCK_SIZE - 1);
    b.addSeparator();  // last char of block 0
    b.addInt("a", 1);  // no blank after it, even across the block edge
    b.addSeparator();
    // Expected: the filler, then '|a=1', with no trailing bar because the second separator is at
    // the end.
    EXPECT_EQ(b.toString(), std::string(CommandBuilder::BLOCK_SIZE - 1, 'x') + "|a=1");
}

TEST(CommandBuilder, FreeMoveAndReuse) {
    CommandBuilder b("first");
    b.addInt("a", 1);
    // Moving hands the content over; the source must be left empty yet still usable, as the next
    // lines check.
    CommandBuilder moved(std::move(b));
    EXPECT_EQ(moved.toString(), "first a=1");
    EXPECT_EQ(b.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from builder is empty
    b.addToken("again");
    EXPECT_EQ(b.toString(), "again");
    // freeBlocks drops all content, and the builder then works as if new.
    moved.freeBlocks();
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(moved.toString(), "");
    moved.addToken("w");
    EXPECT_EQ(moved.toString(), "w");
}

}  // namespace
