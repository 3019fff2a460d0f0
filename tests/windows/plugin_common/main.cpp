// Runs the text-protocol library's shared tables on Windows, in the C locale and again with a
// locale that has a decimal comma. Prints "N passed, N failed".

#include <clocale>
#include <cstdio>
#include <string>

#include "cases.h"
#include "command_builder.h"
#include "parameter_parser.h"
#include "wintest.h"

namespace {

using wintest::check;

// Run once per locale, so every check here must give the same result whether the decimal point is
// a dot or a comma.
void numberTables(const char* where) {
    for (const auto& c : cases::kNumberTexts) {
        std::string got = c.make();
        check(got == c.expected, std::string(where) + ": " + c.name + ": got '" + got + "', want '" + c.expected + "'");
    }
    ParameterParser p;
    check(p.parse("c v=1.5 w=-2.25e1 x=1,5"), std::string(where) + ": parse");
    check(p.getFloat("v") == 1.5f, std::string(where) + ": getFloat 1.5");
    check(p.getDouble("w") == -22.5, std::string(where) + ": getDouble -2.25e1");
    // The check requires "1,5" to read as 1 in both runs, so a comma locale must never make the
    // comma a decimal point.
    check(p.getFloat("x") == 1.0f, std::string(where) + ": getFloat 1,5");
    CommandBuilder b("notifyx");
    b.addFloat("f", 0.125f);
    b.addInt("i", -7);
    // The builder must write 0.125 as "0.1250", with four decimals and a dot, in both runs.
    check(b.toString() == "notifyx f=0.1250 i=-7", std::string(where) + ": builder: " + b.toString());
}

}  // namespace

int main() {
    for (const auto& c : cases::kParseCases) {
        std::error_code ec;
        std::string got = cases::runParser(c, ec);
        check(got == c.expected && ec.value() == c.error,
              std::string("parser on '") + c.text + "': got '" + got + "' error " + std::to_string(ec.value()));
    }
    std::string bad;
    // This check passes only when the call returns a negative value.
    check(cases::escapeRoundTripFailure(20261214u, 20000, &bad) < 0, "escape round trip");

    numberTables("C locale");
    // Windows-style and POSIX-style names are tried in order, and the first usable one wins.
    const char* names[] = {"German_Germany.1252", "de-DE", "German", "de_DE.UTF-8"};
    const char* chosen = nullptr;
    for (const char* n : names) {
        // A locale can be set and still use '.', so the decimal point itself is checked.
        if (std::setlocale(LC_ALL, n) && std::localeconv()->decimal_point[0] == ',') {
            chosen = n;
            break;
        }
    }
    if (chosen) {
        std::printf("comma locale: %s\n", chosen);
        numberTables(chosen);
        // Switches back to the C locale so the closing report is printed as usual.
        std::setlocale(LC_ALL, "C");
    } else {
        std::printf("note: no locale with a decimal comma available; comma run skipped\n");
    }

    return wintest::report();
}
