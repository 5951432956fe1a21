#pragma once
// State texts of the "KEY=NUMBER" form Kestrel writes: one line a value, decimal keys,
// lines without "=" (a preset's name and description) skipped.
#include <string>
#include <vector>

namespace render {

struct StateLine {
    int number = 0;  // from 1
    std::string text;
};

// Lines with an "=" that are not a decimal key, "=" and a number ("abc=7", "}{ = = ;;"):
// a reader that takes the key with strtol would apply them to key 0.
std::vector<StateLine> unreadableStateLines(const std::string& text);

// One "warning: FILE:LINE: ..." line for each of those lines; `where` names the file.
std::string stateWarnings(const std::string& text, const std::string& where);

// True when the text has lines and every line with an "=" is "KEY=NUMBER": the form in
// which the state can be checked and keys added.
bool isKeyNumberState(const std::string& text);

// True when a line carries this key.
bool stateHasKey(const std::string& text, long key);

// The number on the key's last line that has one (the value a reader keeps); false when no
// line carries the key and a number.
bool stateValue(const std::string& text, long key, double& value);

// The text with "key=value" in place of the key's lines, or added at the end.
std::string withStateKey(const std::string& text, long key, double value);

}  // namespace render
