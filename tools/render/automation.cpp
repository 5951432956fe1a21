/*
 * Turns automation text into time-ordered points and maps their times to frames. Each line loses
 * its comment, strtod reads the time, and the rest goes to splitNameValue and parseValue, with
 * codec supplying the conversion for the parameter found. One bad line ends the parse with an
 * error, so no partial list is returned.
 */
#include "tools/render/automation.h"

#include "tools/render/render_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace render {

std::vector<AutomationPoint> parseAutomation(const std::string& text, const std::string& where,
                                             const std::vector<ParamInfo>& params,
                                             const std::function<ValueCodec(const ParamInfo&)>& codec) {
    std::vector<AutomationPoint> points;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string at = where + ":" + std::to_string(lineNo) + ": ";
        try {
            const char* s = line.c_str();
            char* end = nullptr;
            double seconds = std::strtod(s, &end);
            // A blank must follow the number: "1.5dB" stops strtod at the 'd' and is refused.
            if (end == s || (*end != ' ' && *end != '\t'))
                throw RenderError("expected a time in seconds first, as in \"1.5 Output level (dB) -6\"");
            // strtod also accepts "inf" and "nan", which isfinite turns away.
            if (!std::isfinite(seconds) || seconds < 0) throw RenderError("the time must be 0 seconds or later");
            auto [param, valueText] = splitNameValue(params, end);
            AutomationPoint p;
            p.seconds = seconds;
            p.id = param->id;
            p.value = parseValue(*param, valueText, codec(*param));
            p.line = lineNo;
            points.push_back(p);
        } catch (const RenderError& e) {
            throw RenderError(at + e.what());
        }
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const AutomationPoint& a, const AutomationPoint& b) { return a.seconds < b.seconds; });
    return points;
}

int64_t automationFrame(const AutomationPoint& point, double sampleRate) {
    // Rounds to the nearest frame: 0.0001 s at 48000 Hz is 4.8, so frame 5.
    return std::llround(point.seconds * sampleRate);
}

}  // namespace render
