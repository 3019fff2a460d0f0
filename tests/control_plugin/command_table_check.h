// Checks that the command table and the server-request rows agree word for word.
#pragma once

#include <string>

#include "commands.h"

namespace control_test {

// Returns an empty string when the command table and the server-request word list agree; otherwise
// each problem is one line of text, so a caller can compare the result with an empty string and
// print it.
inline std::string serverRequestTableProblems() {
    std::string problems;
    std::size_t served = 0;
    for (const control::CommandRow& row : control::commandTable())
        if (row.handler == &control::commands::serverRequest) ++served;
    const auto words = control::commands::singleServerRequestWords();
    // The list must hold exactly 52 words, and the table must have exactly as many rows that point
    // at the one-request handler.
    if (words.size() != 52) problems += "rows: " + std::to_string(words.size()) + "\n";
    if (served != words.size()) problems += "table rows of the one-request handler: " + std::to_string(served) + "\n";
    for (const std::string& word : words) {
        bool found = false;
        // Each word must match a row by exact, case-sensitive text and that row must use the
        // one-request handler; a word served by a different handler is reported as missing.
        for (const control::CommandRow& row : control::commandTable())
            found = found || (word == row.word && row.handler == &control::commands::serverRequest);
        if (!found) problems += word + " is not in the table\n";
    }
    return problems;
}

}  // namespace control_test
