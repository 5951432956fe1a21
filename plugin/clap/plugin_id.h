#pragma once
// The plug-in id. Fixed forever: hosts key saved projects, preset indexes and the VST3
// adapter's class id on it.
inline constexpr const char PLUGIN_ID[] = "com.orvane.kestrel";
