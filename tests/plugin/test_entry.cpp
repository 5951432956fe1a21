// Entry, factory, descriptor, instances and extension look-up, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/testhost.h"

namespace {

// The checks are EXPECTs, so one wrong field doesn't hide the others. Failures are reported at the
// lines in here, not at the caller's.
void expectVersion(const clap_version& v, uint32_t major, uint32_t minor, uint32_t rev)
{
    EXPECT_EQ(v.major, major);
    EXPECT_EQ(v.minor, minor);
    EXPECT_EQ(v.revision, rev);
}

}  // namespace

TEST(Entry, VersionInitAndFactoryIds)
{
    const clap_plugin_entry* e = th::module().entry();
    // The entry carries 1.2.10 while the descriptor carries 1.2.2 (next test). They are separate
    // values, so changing one does not change the other.
    expectVersion(e->clap_version, 1, 2, 10);
    EXPECT_TRUE(e->init(th::module().path.c_str()));  // may be called again: no global state
    // Compared by address after the repeated init: the look-up must still hand out the same
    // object.
    EXPECT_EQ(e->get_factory("clap.plugin-factory"), th::module().factory());
    // Preset discovery under its id and its draft id (the same factory).
    const void* presets = e->get_factory("clap.preset-discovery-factory/2");
    // Without this check, two null results would pass the comparison below.
    EXPECT_NE(presets, nullptr);
    EXPECT_EQ(e->get_factory("clap.preset-discovery-factory/draft-2"), presets);

    // Ids must match in full. A prefix compare would let "clap.plugin-factory/2" through, and one
    // that ignores case "CLAP.PLUGIN-FACTORY".
    for (const char* id : {"", "clap.plugin-factory ", "clap.plugin-factory/2", "CLAP.PLUGIN-FACTORY",
                           "clap.plugin-invalidation-factory/1", "clap.preset-discovery-factory/1",
                           "clap.preset-discovery-factory", "clap.plugin-factory-info-as-vst3/0", "clap.plugin-factory-as-vst3/0",
                           "clap.plugin-state-converter-factory/1"}) {
        EXPECT_EQ(e->get_factory(id), nullptr) << "'" << id << "'";
    }
}

TEST(Entry, DescriptorAndFeatures)
{
    const clap_plugin_factory* f = th::module().factory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    // The largest index is -1 when read as signed, so a signed "index < 1" check would accept it.
    EXPECT_EQ(f->get_plugin_descriptor(f, 0xffffffffu), nullptr);

    const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
    // ASSERT rather than EXPECT, because everything below dereferences d.
    ASSERT_NE(d, nullptr);
    expectVersion(d->clap_version, 1, 2, 2);
    EXPECT_STREQ(d->id, "com.orvane.kestrel");
    EXPECT_STREQ(d->name, "Kestrel (after UREI 1176LN)");
    EXPECT_STREQ(d->vendor, "Orvane");
    ASSERT_NE(d->url, nullptr);
    ASSERT_NE(d->manual_url, nullptr);
    ASSERT_NE(d->support_url, nullptr);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "1.5");
    EXPECT_STREQ(d->description,
                 "FET limiting amplifier after the UREI 1176LN schematic (every transistor and "
                 "the FET computed): input, output, attack, release, ratio 4/8/12/20 and all "
                 "buttons; extensions after Origin Effects Cali76: variable ratio, dry blend, "
                 "sidechain high-pass, second stage");

    std::vector<std::string> features;
    // The feature list has no count. It ends at a null pointer, and without that terminator this
    // loop would run off the array.
    for (const char* const* p = d->features; *p; ++p) features.emplace_back(*p);
    // Comparing vectors fixes the order as well as the contents.
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "compressor", "limiter", "stereo"}));
}

TEST(Entry, CreateChecksThePluginId)
{
    const clap_plugin_factory* f = th::module().factory();
    th::Host host;
    // One character too many, a cut-off id, other case, a trailing space and the display name:
    // each must yield null rather than an instance.
    for (const char* id : {"", "com.orvane.kestrel2", "com.orvane", "COM.ORVANE.KESTREL",
                           "com.orvane.kestrel ", "Kestrel (after UREI 1176LN)"}) {
        EXPECT_EQ(f->create_plugin(f, host.clap(), id), nullptr) << "'" << id << "'";
    }
    // Only refused calls have run so far. The exact list checked after the Instance below covers a
    // successful creation together with its init.
    EXPECT_TRUE(host.extensionQueries().empty());  // creation asks the host for nothing

    th::Instance inst(host);  // create and init
    // Same address, so the instance points at the factory's own descriptor and not at a copy.
    EXPECT_EQ(inst.p->desc, f->get_plugin_descriptor(f, 0));
    // init looks up, once, the host extensions the plug-in uses
    EXPECT_EQ(host.extensionQueries(), (std::vector<std::string>{"clap.thread-check", "clap.params",
                                                                  "clap.timer-support", "clap.preset-load/2",
                                                                  "clap.latency"}));
    EXPECT_EQ(host.callbackRequests.load(), 0);

    const auto* params = inst.params();
    clap_param_info info;
    for (uint32_t i = 0; i < params->count(inst.p); ++i) {
        // info is uninitialised, so a refused call has to stop the test before its fields are
        // read.
        ASSERT_TRUE(params->get_info(inst.p, i, &info));
        EXPECT_EQ(inst.value(info.id), info.default_value) << "param " << i;
    }
}

// Isolation is checked both ways: changes to a must not show in b, then a state loaded into b must
// not show in a.
TEST(Entry, InstancesShareNoMutableState)
{
    th::Host h1, h2;
    th::Instance a(h1), b(h2);
    // Both values differ from the defaults (2 for parameter 0, 0 for parameter 17), so a leak into
    // b would be visible.
    a.setByFlush(0, 7.5);
    a.setByFlush(17, -12);
    EXPECT_EQ(a.value(0), 7.5);
    EXPECT_EQ(b.value(0), 2);
    EXPECT_EQ(b.value(17), 0);

    // Asks for one channel on input port 0 of a. The input port of b must still report two.
    clap_audio_port_configuration_request mono{true, 0, 1, CLAP_PORT_MONO, nullptr};
    ASSERT_TRUE(a.cap()->apply_configuration(a.p, &mono, 1));
    clap_audio_port_info info;
    ASSERT_TRUE(b.ports()->get(b.p, 0, true, &info));
    EXPECT_EQ(info.channel_count, 2u);

    // State text is one id=value per line. 1=3 sets parameter 1, while 999 lies beyond the 20
    // parameters and holds the stored peak level.
    th::IStream s("1=3\n999=0.5\n");
    ASSERT_TRUE(b.state()->load(b.p, s.get()));
    EXPECT_EQ(b.value(1), 3);
    // Nothing has set parameter 1 on a, so it still has its default of 9, not the 3 just loaded
    // into b.
    EXPECT_EQ(a.value(1), 9);

    // Same static tables for every instance.
    EXPECT_EQ(a.params(), b.params());
    EXPECT_EQ(a.state(), b.state());
}

TEST(Entry, ExtensionsById)
{
    th::Host host;
    th::Instance inst(host);
    const clap_plugin* p = inst.p;
    for (const char* id : {"clap.latency", "clap.params", "clap.audio-ports",
                           "clap.configurable-audio-ports/1", "clap.configurable-audio-ports.draft1",
                           "clap.state", "clap.tail", "clap.preset-load/2", "clap.preset-load.draft/2",
                           "clap.render"}) {
        EXPECT_NE(p->get_extension(p, id), nullptr) << id;
    }
    // The draft id is an alias: both ids return the same table, not two equal ones.
    EXPECT_EQ(p->get_extension(p, "clap.configurable-audio-ports.draft1"),
              p->get_extension(p, "clap.configurable-audio-ports/1"));
    // The editor and its timer come and go together.
    EXPECT_EQ(p->get_extension(p, "clap.gui") == nullptr,
              p->get_extension(p, "clap.timer-support") == nullptr);
    // Near misses of supported ids (shortened, versioned, trailing space, other case) and ids the
    // plug-in does not offer. "clap.gui/1" is refused whether or not "clap.gui" is available.
    for (const char* id : {"", "clap.param", "clap.params ", "clap.state/1", "clap.note-ports",
                           "clap.configurable-audio-ports", "clap.configurable-audio-ports/2",
                           "clap.audio-ports-config", "clap.latency.draft", "clap.render.draft",
                           "clap.thread-pool", "clap.gui/1", "CLAP.PARAMS"}) {
        EXPECT_EQ(p->get_extension(p, id), nullptr) << "'" << id << "'";
    }
    const auto* lat = inst.latency();
    ASSERT_NE(lat, nullptr);
    // A fresh instance runs at the host's rate, without oversampling, so it adds no delay.
    EXPECT_EQ(lat->get(p), 0u);
    // Neither the look-ups above nor the latency call may query the host again, so the count stays
    // at the five from init.
    EXPECT_EQ(host.extensionQueries().size(), 5u);  // only init's
}
