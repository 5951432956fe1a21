// Audio ports and the configurable-audio-ports extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/testhost.h"

namespace {

using Req = clap_audio_port_configuration_request;

// Holds what the configuration tests compare of a port. The type is copied into a string, so ==
// compares text and not pointers.
struct PortView {
    uint32_t channels;
    std::string type;
};

PortView port(const th::Instance& inst, bool input)
{
    // Reads port 0 of one direction through the audio-ports extension. A null port type becomes
    // "(null)", because a std::string cannot be built from a null pointer, and a comparison with
    // "mono" or "stereo" then fails readably.
    clap_audio_port_info info;
    EXPECT_TRUE(inst.ports()->get(inst.p, 0, input, &info));
    return {info.channel_count, info.port_type ? info.port_type : "(null)"};
}

}  // namespace

TEST(Ports, DeclaresOneMainPortEachWay)
{
    th::Host host;
    th::Instance inst(host);
    const auto* ap = inst.ports();
    ASSERT_NE(ap, nullptr);
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        EXPECT_EQ(ap->count(inst.p, input), 1u);

        clap_audio_port_info info;
        // Fills the record with a non-zero pattern first, so a byte the plug-in leaves unwritten
        // shows up in the checks below. A zeroed record would hide it.
        std::memset(&info, 0xab, sizeof info);
        ASSERT_TRUE(ap->get(inst.p, 0, input, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, input ? "Input" : "Output");
        // Main ports that take 64-bit buffers as well as 32-bit ones (32-bit preferred).
        EXPECT_EQ(info.flags, uint32_t(CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
        // The whole record is cleared: the name's tail holds no garbage.
        for (size_t i = std::strlen(info.name); i < sizeof info.name; ++i) ASSERT_EQ(info.name[i], 0);

        // The count is 1, so 1 is the first index past the end; 0xffffffff is the one that would
        // wrap to 0 if 1 were added to it before a range check.
        for (uint32_t index : {1u, 2u, 0xffffffffu}) {
            clap_audio_port_info untouched, before;
            // Comparing with a copy of the pattern shows whether a refused call wrote into the
            // caller's record.
            std::memset(&untouched, 0x5a, sizeof untouched);
            before = untouched;
            EXPECT_FALSE(ap->get(inst.p, index, input, &untouched));
            EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
        }
    }
}

// Each case applies one request list to a fresh instance (2 in, 2 out).
TEST(Ports, ConfigurationRequestsAreAllOrNothing)
{
    struct Case {
        const char* what;
        std::vector<Req> reqs;
        bool ok;
        // Channel counts expected after applying; a refused list must leave the starting 2 and 2.
        uint32_t in, out;
    };
    // The fields are: is input, port index, channel count, port type, port details.
    const Req monoIn{true, 0, 1, CLAP_PORT_MONO, nullptr};
    const Req monoOut{false, 0, 1, CLAP_PORT_MONO, nullptr};
    const Req stereoIn{true, 0, 2, CLAP_PORT_STEREO, nullptr};
    const Case cases[] = {
        {"empty list", {}, true, 2, 2},
        {"mono input", {monoIn}, true, 1, 2},
        {"mono output", {monoOut}, true, 2, 1},
        {"both mono", {monoIn, monoOut}, true, 1, 1},
        {"null type accepted", {{true, 0, 1, nullptr, nullptr}}, true, 1, 2},
        {"later request wins", {monoIn, stereoIn}, true, 2, 2},
        {"later request wins (2)", {stereoIn, monoIn}, true, 1, 2},
        {"3 channels", {{true, 0, 3, nullptr, nullptr}}, false, 2, 2},
        {"0 channels", {{false, 0, 0, nullptr, nullptr}}, false, 2, 2},
        {"port index 1", {{true, 1, 1, CLAP_PORT_MONO, nullptr}}, false, 2, 2},
        {"stereo count, mono type", {{false, 0, 2, CLAP_PORT_MONO, nullptr}}, false, 2, 2},
        {"mono count, stereo type", {{true, 0, 1, CLAP_PORT_STEREO, nullptr}}, false, 2, 2},
        {"surround type", {{true, 0, 2, "surround", nullptr}}, false, 2, 2},
        {"valid then invalid", {monoIn, monoOut, {true, 0, 3, nullptr, nullptr}}, false, 2, 2},
        {"invalid then valid", {{true, 1, 1, nullptr, nullptr}, monoOut}, false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        th::Host host;
        th::Instance inst(host);
        const auto* cap = inst.cap();
        ASSERT_NE(cap, nullptr);
        // An empty list is passed as null with a count of 0, and the plug-in has to accept that.
        const Req* list = c.reqs.empty() ? nullptr : c.reqs.data();
        const uint32_t n = uint32_t(c.reqs.size());
        EXPECT_EQ(cap->can_apply_configuration(inst.p, list, n), c.ok);
        EXPECT_EQ(port(inst, true).channels, 2u);  // asking changes nothing
        // The same list must get the same answer from the query and from the call that acts on it.
        EXPECT_EQ(cap->apply_configuration(inst.p, list, n), c.ok);
        // The ports are read after refusals too. In "valid then invalid" the first two requests
        // would give 1 and 1, but the third wants 3 channels, so both ports must still show 2.
        PortView in = port(inst, true), out = port(inst, false);
        EXPECT_EQ(in.channels, c.in);
        EXPECT_EQ(out.channels, c.out);
        // The type has to follow the channel count even when the request named none: the null type
        // case still expects "mono" on the input.
        EXPECT_EQ(in.type, c.in == 1 ? "mono" : "stereo");
        EXPECT_EQ(out.type, c.out == 1 ? "mono" : "stereo");
    }
}

TEST(Ports, ConfigurationSurvivesActivation)
{
    th::Host host;
    th::Instance inst(host);
    const Req monoIn{true, 0, 1, CLAP_PORT_MONO, nullptr};
    // CLAP allows a configuration change only while the plug-in is inactive, so this comes before
    // activate.
    ASSERT_TRUE(inst.cap()->apply_configuration(inst.p, &monoIn, 1));
    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 512));
    inst.p->deactivate(inst.p);
    // Neither activate nor deactivate may put the input back to stereo, and the output, which no
    // request named, keeps its 2 channels.
    EXPECT_EQ(port(inst, true).channels, 1u);
    EXPECT_EQ(port(inst, false).channels, 2u);
}
