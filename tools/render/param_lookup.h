#pragma once
#include "tools/render/hosted_plugin.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace render {

// Finds a parameter by its exact name (an exact name wins even when it is also the
// prefix of other names), the name in any letter case, the name without its
// parenthesised part ("Attack" for "Attack (0 = off, 1 slow ... 7 fast)", also when
// "Attack 2" exists), its numeric id, or an unambiguous prefix of its name. Throws
// RenderError for an unknown or ambiguous key.
const ParamInfo& findParam(const std::vector<ParamInfo>& params, const std::string& key);

// Splits "name=value" at the LAST '=' (names may contain '=') and trims both sides.
std::pair<std::string, std::string> splitAssignment(const std::string& text);  // throws RenderError

// Splits "name value" where both may contain spaces, or "name=value": a whole name before
// the last '=' first, then the text before each space, longest first, as a name or an
// unambiguous prefix.
std::pair<const ParamInfo*, std::string> splitNameValue(const std::vector<ParamInfo>& params,
                                                        const std::string& text);  // throws RenderError

// How the plug-in converts between values and text (its params extension).
struct ValueCodec {
    std::function<bool(const std::string& text, double& value)> toValue;
    std::function<std::string(double value)> toText;
};

// Reads a value text the way the plug-in does, and rejects what it would silently
// misread: text that neither starts with a number nor matches the plug-in's own text
// for the value it produced, and values outside the parameter's range. On a switch (a
// stepped parameter with texts) a bare number picks the one position whose text begins
// with it ("8" for "8:1") and is refused otherwise.
double parseValue(const ParamInfo& param, const std::string& text, const ValueCodec& codec);  // throws RenderError

ValueCodec codecFor(const HostedPlugin& plugin, const ParamInfo& param);

}  // namespace render
