#include "tools/render/param_lookup.h"

#include "tools/render/render_error.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace render {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A name without its parenthesised part, which notes a range or a model rather than
// naming: "Attack (0 = off, 1 slow ... 7 fast)" is "Attack".
std::string shortName(const std::string& name) {
    std::string s;
    int depth = 0;
    for (char c : name) {
        if (c == '(') ++depth;
        if (depth == 0) s += c;
        if (c == ')' && depth > 0) --depth;
    }
    std::string collapsed;
    for (char c : trim(s)) {
        const bool space = std::isspace(static_cast<unsigned char>(c));
        if (space && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += space ? ' ' : c;
    }
    return collapsed;
}

enum class Match { Exact, Prefix };

// nullptr when nothing matches at this strength; throws when a prefix is ambiguous.
const ParamInfo* lookup(const std::vector<ParamInfo>& params, const std::string& key, Match strength) {
    for (const auto& p : params)
        if (p.name == key) return &p;
    const std::string lk = lower(key);
    const ParamInfo* found = nullptr;
    int n = 0;
    for (const auto& p : params)
        if (lower(p.name) == lk) found = &p, ++n;
    if (n == 1) return found;
    // The whole name of one parameter up to its parenthesis wins over the names it begins.
    n = 0;
    for (const auto& p : params)
        if (lower(shortName(p.name)) == lk) found = &p, ++n;
    if (n == 1) return found;
    if (allDigits(key)) {
        unsigned long id = std::strtoul(key.c_str(), nullptr, 10);
        for (const auto& p : params)
            if (p.id == id) return &p;
    }
    if (strength == Match::Exact || key.empty()) return nullptr;
    std::vector<const ParamInfo*> hits;
    for (const auto& p : params)
        if (lower(p.name).compare(0, lk.size(), lk) == 0) hits.push_back(&p);
    if (hits.size() == 1) return hits[0];
    if (hits.size() > 1) {
        std::string names;
        for (auto* h : hits) names += (names.empty() ? "" : ", ") + quoted(h->name);
        throw RenderError("parameter name " + quoted(key) + " is ambiguous: it starts " + names);
    }
    return nullptr;
}

}  // namespace

const ParamInfo& findParam(const std::vector<ParamInfo>& params, const std::string& key) {
    if (const ParamInfo* p = lookup(params, trim(key), Match::Prefix)) return *p;
    throw RenderError("unknown parameter " + quoted(trim(key)) + " (see --list-params)");
}

std::pair<std::string, std::string> splitAssignment(const std::string& text) {
    size_t eq = text.rfind('=');
    if (eq == std::string::npos)
        throw RenderError("expected NAME=VALUE, got " + quoted(text));
    return {trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
}

std::pair<const ParamInfo*, std::string> splitNameValue(const std::vector<ParamInfo>& params,
                                                        const std::string& raw) {
    const std::string text = trim(raw);
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close == std::string::npos) throw RenderError("unterminated quote in " + quoted(text));
        return {&findParam(params, text.substr(1, close - 1)), trim(text.substr(close + 1))};
    }
    // Candidate names, in order: the text before the last '=' if it is a whole name; the
    // text before each run of white space, longest first, as a name or a unique prefix;
    // the text before the last '=' as a prefix. (An '=' may also sit inside a name.)
    struct Cut {
        size_t nameEnd, valueStart;
        Match strength;
    };
    std::vector<Cut> cuts;
    const size_t eq = text.rfind('=');
    if (eq != std::string::npos) cuts.push_back({eq, eq + 1, Match::Exact});
    for (size_t i = text.size(); i-- > 1;)
        if (std::isspace(static_cast<unsigned char>(text[i])) && !std::isspace(static_cast<unsigned char>(text[i - 1])))
            cuts.push_back({i, i, Match::Prefix});
    if (eq != std::string::npos) cuts.push_back({eq, eq + 1, Match::Prefix});
    std::string ambiguity;
    for (const Cut& cut : cuts) {
        const ParamInfo* p = nullptr;
        try {
            p = lookup(params, trim(text.substr(0, cut.nameEnd)), cut.strength);
        } catch (const RenderError& e) {
            if (ambiguity.empty()) ambiguity = e.what();
        }
        if (p) return {p, trim(text.substr(cut.valueStart))};
    }
    if (!ambiguity.empty()) throw RenderError(ambiguity);
    if (cuts.empty()) throw RenderError("expected a parameter and a value, got " + quoted(text));
    throw RenderError("no known parameter at the start of " + quoted(text) + " (see --list-params)");
}

double parseValue(const ParamInfo& param, const std::string& rawText, const ValueCodec& codec) {
    const std::string text = trim(rawText);
    const std::string where = " for parameter " + quoted(param.name);
    if (text.empty()) throw RenderError("no value given" + where);

    // The texts of a switch's positions, to accept any unambiguous beginning of one.
    const bool stepped = (param.flags & CLAP_PARAM_IS_STEPPED) != 0 && param.max - param.min <= 64;
    std::vector<std::pair<double, std::string>> labels;
    if (stepped)
        for (double x = std::ceil(param.min); x <= param.max; x += 1) labels.push_back({x, codec.toText(x)});
    auto choices = [&] {
        std::string c;
        for (const auto& l : labels) c += (c.empty() ? "" : ", ") + quoted(l.second);
        return labels.empty() ? std::string() : " (choices: " + c + ")";
    };
    auto inRange = [&](double v) {
        const double slack = 1e-9 * std::max(1.0, std::fabs(param.max - param.min));
        if (v < param.min - slack || v > param.max + slack)
            throw RenderError("value " + quoted(text) + " (" + number(v) + ") is outside the range " + number(param.min) +
                              " to " + number(param.max) + where + choices());
        return v;
    };

    // A bare number on a switch means the position whose text begins with that number ("4"
    // and "4.0" for "4:1", "0" for "0 dBFS (fixed)"); plug-ins read it as a position index,
    // which picks something quite different ("4" would be the fifth position).
    if (!labels.empty()) {
        char* numberEnd = nullptr;
        const double n = std::strtod(text.c_str(), &numberEnd);
        if (numberEnd != text.c_str() && *numberEnd == 0 && std::isfinite(n)) {
            const std::pair<double, std::string>* hit = nullptr;
            int hits = 0;
            for (const auto& l : labels) {
                char* labelEnd = nullptr;
                const double lead = std::strtod(l.second.c_str(), &labelEnd);
                if (labelEnd != l.second.c_str() && lead == n) hit = &l, ++hits;
            }
            if (hits == 1) return hit->first;
            throw RenderError("value " + quoted(text) + (hits ? " is ambiguous" : " is not one of the choices") + where +
                              choices());
        }
    }

    double v = 0;
    const bool read = codec.toValue(text, v) && std::isfinite(v);
    // Plug-ins often read any text as a number and fall back to 0, so the value is
    // only taken as read when the text begins with the plug-in's own text for it...
    const std::string printed = read ? codec.toText(v) : std::string();
    if (read && !printed.empty() && lower(text).compare(0, printed.size(), lower(printed)) == 0) return inRange(v);
    // ...or is a plain number (switches took theirs above)...
    const char* start = text.c_str();
    char* end = nullptr;
    double lead = std::strtod(start, &end);
    const bool numeric = read && end != start && std::isfinite(lead);
    if (numeric && *end == 0) return inRange(v);
    // ...or begins one position's text and no other's ("0 dBFS" for "0 dBFS (fixed...)"),
    const std::string lt = lower(text);
    const std::pair<double, std::string>* hit = nullptr;
    int hits = 0;
    for (const auto& l : labels)
        if (lower(l.second).compare(0, lt.size(), lt) == 0) hit = &l, ++hits;
    if (hits == 1) return hit->first;
    if (hits > 1) throw RenderError("value " + quoted(text) + " is ambiguous" + where + choices());
    // ...or is a number followed by a unit or other text ("3000 mV").
    if (numeric) return inRange(v);
    throw RenderError("cannot read value " + quoted(text) + where + choices());
}

ValueCodec codecFor(const HostedPlugin& plugin, const ParamInfo& param) {
    clap_id id = param.id;
    return {[&plugin, id](const std::string& t, double& v) { return plugin.textToValue(id, t, v); },
            [&plugin, id](double v) { return plugin.valueText(id, v); }};
}

}  // namespace render
