/*
 * Rewrites the parser's error text through a table of patterns, each paired with a function that
 * words the answer. The text is flattened to one line first, then tried against the rules in
 * order, and the first full match decides the wording. Text that fits no rule is kept as it is,
 * and both cases get the pointer to the help.
 */
#include "CommandLineError.h"

#include <algorithm>
#include <regex>

namespace Varn::Host
{
namespace
{
// Newlines become spaces because `.` in the patterns does not match a newline, so a `(.*)$` rule
// would fail on a message of several lines.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Puts each word between blanks in quotes: `a b` gives `"a", "b"`, and a text without words gives
// an empty list.
std::string quotedList(const std::string& words)
{
    std::string list;
    std::smatch word;
    std::string rest = words;
    const std::regex item(R"((\S+))");
    while (std::regex_search(rest, word, item)) {
        list += (list.empty() ? "\"" : ", \"") + word[1].str() + "\"";
        // The suffix is copied into a new string before `rest` changes, since the match points
        // into `rest`.
        rest = word.suffix();
    }
    return list;
}
} // namespace

std::string describeCommandLineError(const std::string& parserText, const std::string& command)
{
    const std::string text = oneLine(parserText);
    const std::string where = command.empty() ? "varn-terrain" : command;
    struct Rule
    {
        std::regex pattern;
        std::string (*say)(const std::smatch& match, const std::string& where);
    };
    // Static, so the patterns are compiled once, on the first call.
    static const Rule rules[] = {
        {std::regex(R"(^Could not convert: (\S+) = (.*)$)"),
         [](const std::smatch& m, const std::string&) {
             return m[1].str() + " takes a number, not \"" + m[2].str() + "\"";
         }},
        {std::regex(R"(^(\S+): \d+ required \S+ missing$)"),
         [](const std::smatch& m, const std::string&) { return m[1].str() + " needs a value"; }},
        {std::regex(R"(^The following arguments? (?:was|were) not expected: (.*)$)"),
         [](const std::smatch& m, const std::string& at) {
             // The first word decides for the whole list: with `--foo` first, `render` answers
             // `render has no option "--foo"`.
             const std::string words = m[1].str();
             return (words.rfind('-', 0) == 0 ? at + " has no option " : at + " takes no argument ") +
                    quotedList(words);
         }},
        {std::regex(R"(^(\S+): (\S+) not in \{(.*)\}$)"),
         [](const std::smatch& m, const std::string&) {
             // `--center-mode: 5 not in {0,2}` becomes `--center-mode takes one of 0, 2, not 5`.
             return m[1].str() + " takes one of " + std::regex_replace(m[3].str(), std::regex(","), ", ") + ", not " +
                    m[2].str();
         }},
        {std::regex(R"(^The value (\S+) is not an allowed value for (\S+)$)"),
         [](const std::smatch& m, const std::string&) { return m[2].str() + " does not take " + m[1].str(); }},
        {std::regex(R"(^(\S+) is required$)"),
         [](const std::smatch& m, const std::string&) { return m[1].str() + " must be given"; }},
        {std::regex(R"(^(\S+): Should be true/false or a number$)"),
         [](const std::smatch& m, const std::string&) { return m[1].str() + " is a switch and takes no value"; }},
        {std::regex(R"(^(\S+): too many inputs for a flag$)"),
         [](const std::smatch& m, const std::string&) { return m[1].str() + " is a switch, given once"; }},
        {std::regex(R"(^Argument (\S+) not found$)"),
         [](const std::smatch& m, const std::string& at) { return at + " has no option " + m[1].str(); }},
    };
    std::string said = text;
    std::smatch match;
    for (const Rule& rule : rules) {
        if (std::regex_match(text, match, rule.pattern)) {
            said = rule.say(match, where);
            break;
        }
    }
    return said + " (see varn-terrain " + (command.empty() ? "" : command + " ") + "--help)";
}
} // namespace Varn::Host
