/*
 * Checks, reads and edits plug-in state texts made of "KEY=NUMBER" lines. Each public function
 * splits the text afresh with linesOf and judges single lines with the small helpers, so checking,
 * lookup and replacement agree on what a key is. Nothing is kept between calls.
 */
#include "tools/render/state_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace render {

namespace {

// Empty lines are kept so that an index plus one is the line number. Dropping a trailing '\r' lets
// files with Windows line ends pass.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool decimalKey(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A number as the plug-in reads it, including a decimal comma from a comma-decimal locale;
// false unless the whole text is one finite number.
bool readNumber(std::string s, double& v) {
    // "0,5" becomes "0.5", but "1,2,3" becomes "1.2,3" and fails, because strtod stops before the
    // end.
    if (s.find('.') == std::string::npos)
        if (size_t comma = s.find(','); comma != std::string::npos) s[comma] = '.';
    const char* start = s.c_str();
    char* end = nullptr;
    v = std::strtod(start, &end);
    // The finite test also refuses overflow such as "1e999", which strtod turns into infinity.
    return end != start && *end == 0 && std::isfinite(v);
}

bool wholeNumber(const std::string& s) {
    double v;
    return readNumber(s, v);
}

bool readable(const std::string& line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos || (decimalKey(line.substr(0, eq)) && wholeNumber(line.substr(eq + 1)));
}

// Keys compare as numbers, so "007=1" carries key 7.
bool hasKey(const std::string& line, long key) {
    const size_t eq = line.find('=');
    return eq != std::string::npos && decimalKey(line.substr(0, eq)) &&
           std::strtol(line.c_str(), nullptr, 10) == key;
}

}  // namespace

std::vector<StateLine> unreadableStateLines(const std::string& text) {
    std::vector<StateLine> bad;
    const auto lines = linesOf(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (!readable(lines[i])) bad.push_back({static_cast<int>(i + 1), lines[i]});
    return bad;
}

std::string stateWarnings(const std::string& text, const std::string& where) {
    std::string s;
    for (const auto& l : unreadableStateLines(text)) {
        // A text of 61 characters or more is cut to 57 plus the dots, 60 in all.
        const std::string shown = l.text.size() > 60 ? l.text.substr(0, 57) + "..." : l.text;
        s += "warning: " + where + ":" + std::to_string(l.number) + ": \"" + shown +
             "\" is not a decimal key, \"=\" and a number; the plug-in may misread it\n";
    }
    return s;
}

bool isKeyNumberState(const std::string& text) {
    return text.find('=') != std::string::npos && unreadableStateLines(text).empty();
}

bool stateHasKey(const std::string& text, long key) {
    for (const auto& line : linesOf(text))
        if (hasKey(line, key)) return true;
    return false;
}

// Later lines win, but one without a valid number leaves the earlier value: "7=1" then "7=x" gives
// 1. When nothing is found, value stays untouched.
bool stateValue(const std::string& text, long key, double& value) {
    bool found = false;
    double v;
    for (const auto& line : linesOf(text))
        if (hasKey(line, key) && readNumber(line.substr(line.find('=') + 1), v)) {
            value = v;
            found = true;
        }
    return found;
}

std::string withStateKey(const std::string& text, long key, double value) {
    char line[64];
    // Seventeen significant digits let a double be read back exactly.
    std::snprintf(line, sizeof line, "%ld=%.17g", key, value);
    std::string out;
    for (const auto& l : linesOf(text))
        if (!hasKey(l, key)) out += l + "\n";
    return out + line + "\n";
}

}  // namespace render
