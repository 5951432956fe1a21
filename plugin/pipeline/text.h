#pragma once
// Small text helpers for what users and files write: white space around a word, letters in
// either case. ASCII only, independent of the process's locale.
#include <string_view>

// s without the white space around it.
std::string_view trimmed(std::string_view s);

// a and b spell the same letters, in any case.
bool sameIgnoringCase(std::string_view a, std::string_view b);
