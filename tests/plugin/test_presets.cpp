// Factory presets: the preset-discovery factory next to the plug-in factory, the preset-load
// extension, and the preset files themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/pipeline/param_id.h"
#include "tests/host/testhost.h"
#include "tests/support/user_presets.h"

namespace {

// Asks the module's entry for the discovery factory by its id. This needs no plug-in instance, and
// the entry returns an untyped pointer, hence the cast.
const clap_preset_discovery_factory* discovery()
{
    return static_cast<const clap_preset_discovery_factory*>(
        th::module().entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
}

// An indexer that records what a provider declares.
struct Indexer {
    // The C struct handed to the provider. Its data pointer leads back to this object, so an
    // Indexer must stay where it is: a copy's callbacks would still write into the first one.
    clap_preset_discovery_indexer clap{};
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> names;  // kept alive for the recorded locations
    int filetypes = 0, soundpacks = 0;

    Indexer()
    {
        clap.clap_version = CLAP_VERSION_INIT;
        clap.name = "test indexer";
        clap.indexer_data = this;
        // A lambda without captures converts to the plain function pointer CLAP wants, so each
        // callback finds its object through the struct it is given.
        clap.declare_filetype = [](const clap_preset_discovery_indexer* i,
                                   const clap_preset_discovery_filetype*) {
            ++self(i)->filetypes;
            return true;
        };
        clap.declare_location = [](const clap_preset_discovery_indexer* i,
                                   const clap_preset_discovery_location* l) {
            // Copies the struct but not the strings it points to. Those remain the provider's, so
            // the tests read them while the provider is still alive.
            self(i)->locations.push_back(*l);
            return true;
        };
        clap.declare_soundpack = [](const clap_preset_discovery_indexer* i,
                                    const clap_preset_discovery_soundpack*) {
            ++self(i)->soundpacks;
            return true;
        };
        clap.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* {
            return nullptr;
        };
    }
    static Indexer* self(const clap_preset_discovery_indexer* i) { return static_cast<Indexer*>(i->indexer_data); }
};

// A receiver that records every preset's metadata.
struct Receiver {
    // Holds copies of the texts, so the records outlive the provider's calls and crawl can return
    // them by value.
    struct Preset {
        std::string name, key, description;
        std::vector<std::string> pluginIds, creators, features;
        uint32_t flags = 0;
    };
    clap_preset_discovery_metadata_receiver clap{};
    std::vector<Preset> presets;
    int errors = 0;
    // With the default the limit is never reached. With 1, the first preset finds 0 recorded and
    // is taken, and the second finds 1 and is turned down.
    size_t stopAfter = SIZE_MAX;  // begin_preset answers false past this many

    Receiver()
    {
        clap.receiver_data = this;
        clap.on_error = [](const R* r, int32_t, const char*) { ++self(r)->errors; };
        clap.begin_preset = [](const R* r, const char* name, const char* key) {
            Receiver* s = self(r);
            // After false the provider must not send details for that preset: they would land on
            // the one recorded before it.
            if (s->presets.size() >= s->stopAfter) return false;
            // A null name or key is recorded as "(null)", so a test can tell a missing key from an
            // empty one.
            s->presets.push_back({name ? name : "(null)", key ? key : "(null)", {}, {}, {}, {}, 0});
            return true;
        };
        clap.add_plugin_id = [](const R* r, const clap_universal_plugin_id* id) {
            // Joins the ABI and the id with a colon, so one comparison checks both.
            self(r)->cur().pluginIds.push_back(std::string(id->abi) + ":" + id->id);
        };
        // Soundpacks, timestamps and extra info are not recorded, but their callbacks must be
        // there because a provider may call them.
        clap.set_soundpack_id = [](const R*, const char*) {};
        clap.set_flags = [](const R* r, uint32_t f) { self(r)->cur().flags = f; };
        clap.add_creator = [](const R* r, const char* c) { self(r)->cur().creators.push_back(c); };
        clap.set_description = [](const R* r, const char* d) { self(r)->cur().description = d; };
        clap.set_timestamps = [](const R*, clap_timestamp, clap_timestamp) {};
        clap.add_feature = [](const R* r, const char* f) { self(r)->cur().features.push_back(f); };
        clap.add_extra_info = [](const R*, const char*, const char*) {};
    }
    using R = clap_preset_discovery_metadata_receiver;
    static Receiver* self(const R* r) { return static_cast<Receiver*>(r->receiver_data); }
    // The preset that the detail callbacks fill in. It needs an accepted begin_preset before it,
    // since back() on an empty vector is undefined.
    Preset& cur() { return presets.back(); }
};

// The provider of the factory, created and initialised; destroyed on scope exit.
struct Provider {
    // The provider is given a pointer to this indexer. The destructor's body runs before the
    // members are destroyed, so the indexer is still there when the provider goes.
    Indexer indexer;
    const clap_preset_discovery_provider* p = nullptr;
    // Only creates the provider. Each test calls init itself, which lets one of them check that
    // nothing is declared before that.
    Provider()
    {
        const auto* f = discovery();
        const auto* d = f->get_descriptor(f, 0);
        p = f->create(f, &indexer.clap, d->id);
    }
    ~Provider()
    {
        // create may have returned null, and then there is nothing to destroy.
        if (p) p->destroy(p);
    }
    // Collects the factory presets by asking for the location inside the plug-in, which has no
    // path. User presets never appear here, because they belong to a different location.
    std::vector<Receiver::Preset> crawl()
    {
        Receiver r;
        EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &r.clap));
        EXPECT_EQ(r.errors, 0);
        return r.presets;
    }
};

// The instance's whole state as text. The tests compare two of these to show that a refused load
// changed nothing.
std::string saved(const th::Instance& inst)
{
    th::OStream os;
    EXPECT_TRUE(inst.state()->save(inst.p, os.get()));
    return os.text;
}

// key=value lines of a state text.
std::map<long, double> entries(const std::string& text)
{
    std::map<long, double> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A line without '=' is skipped, and a key that comes twice keeps its last value. The part
        // before '=' has to be a number, as stol throws otherwise.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[std::stol(line.substr(0, eq))] = std::stod(line.substr(eq + 1));
    }
    return m;
}

}  // namespace

TEST(PresetDiscovery, OneProviderWithOneLocationInsideThePlugin)
{
    // Points the plug-in at a preset folder that does not exist, so the count of one location
    // below does not depend on who runs the test.
    UserPresetHome home;  // without a user folder
    const auto* f = discovery();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->count(f), 1u);
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
    const auto* d = f->get_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, "com.orvane.kestrel.factory-presets");
    EXPECT_STREQ(d->vendor, "Orvane");

    Indexer ix;
    // The plug-in's own id is not the provider's id, so nothing may be created for it; a null id
    // and a null indexer are refused as well.
    EXPECT_EQ(f->create(f, &ix.clap, "com.orvane.kestrel"), nullptr);
    EXPECT_EQ(f->create(f, &ix.clap, nullptr), nullptr);
    EXPECT_EQ(f->create(f, nullptr, d->id), nullptr);

    Provider prov;
    ASSERT_NE(prov.p, nullptr);
    // Compares addresses: the provider has to point at the very descriptor the factory hands out.
    EXPECT_EQ(prov.p->desc, d);
    EXPECT_TRUE(prov.indexer.locations.empty()) << "nothing is declared before init";
    ASSERT_TRUE(prov.p->init(prov.p));
    ASSERT_EQ(prov.indexer.locations.size(), 1u);
    const auto& loc = prov.indexer.locations[0];
    EXPECT_EQ(loc.kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    // In CLAP a location inside the plug-in has no path, so null is the required value here.
    EXPECT_EQ(loc.location, nullptr);
    EXPECT_EQ(loc.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    // No file type is declared as long as there is no folder of preset files to crawl.
    EXPECT_EQ(prov.indexer.filetypes, 0);
    EXPECT_EQ(prov.p->get_extension(prov.p, "anything"), nullptr);
}

TEST(PresetDiscovery, EveryPresetNamedDescribedAndForThisPlugin)
{
    Provider prov;
    ASSERT_TRUE(prov.p->init(prov.p));
    const auto presets = prov.crawl();
    EXPECT_GE(presets.size(), 8u);
    // Sets drop duplicates, so comparing their sizes with the number of presets after the loop
    // proves that no name and no key comes twice.
    std::set<std::string> names, keys;
    for (const auto& p : presets) {
        SCOPED_TRACE(p.key);
        EXPECT_FALSE(p.name.empty());
        EXPECT_GT(p.description.size(), 30u) << "one line that says what it is for";
        EXPECT_EQ(p.description.find('\n'), std::string::npos);
        EXPECT_EQ(p.pluginIds, std::vector<std::string>{"clap:com.orvane.kestrel"});
        EXPECT_EQ(p.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
        EXPECT_EQ(p.creators, std::vector<std::string>{"Orvane"});
        names.insert(p.name);
        keys.insert(p.key);
    }
    EXPECT_EQ(names.size(), presets.size());
    EXPECT_EQ(keys.size(), presets.size());

    // A host that wants no more is obeyed; locations that are not ours are refused.
    Receiver r;
    r.stopAfter = 1;
    // Stopping early at the receiver's wish still counts as success.
    EXPECT_TRUE(prov.p->get_metadata(prov.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &r.clap));
    EXPECT_EQ(r.presets.size(), 1u);
    Receiver none;
    EXPECT_FALSE(prov.p->get_metadata(prov.p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp", &none.clap));
    // A path makes no sense for the location inside the plug-in, so it is refused and not ignored.
    EXPECT_FALSE(prov.p->get_metadata(prov.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "x", &none.clap));
    EXPECT_TRUE(none.presets.empty());
}

// Once the user has a preset folder, hosts crawl it as a second location: each file one
// preset, loaded by its path. Files that are not presets are reported, never listed.
TEST(PresetDiscovery, UserFolderIsAFileLocation)
{
    UserPresetHome home;
    // These writes come before init on purpose: the second location is declared only if the folder
    // is there. Keys 0 and 2 are the input and the attack, checked after the load below.
    const std::string good = home.write("Snare crack.kestrel-preset", "name: Snare crack\n0=6\n2=7\n");
    const std::string noName = home.write("untitled.kestrel-preset", "17=-2\n");
    const std::string broken = home.write("broken.kestrel-preset", "this is no preset\n");
    Provider prov;
    ASSERT_TRUE(prov.p->init(prov.p));
    ASSERT_EQ(prov.indexer.locations.size(), 2u);
    // The location inside the plug-in stays first and the user's folder comes second.
    const auto& loc = prov.indexer.locations[1];
    EXPECT_EQ(loc.kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_FILE));
    EXPECT_EQ(loc.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_USER_CONTENT));
    ASSERT_NE(loc.location, nullptr);
    EXPECT_EQ(std::string(loc.location), home.dir());
    EXPECT_EQ(prov.indexer.filetypes, 1);

    struct Case {
        std::string path;
        const char* name;  // null: refused with an error
    };
    // The untitled file is listed under its file name. A file that is no preset, a missing file
    // and the folder itself must each give exactly one error and no preset.
    const Case cases[] = {
        {good, "Snare crack"},
        {noName, "untitled"},
        {broken, nullptr},
        {home.dir() + "/missing.kestrel-preset", nullptr},
        {home.dir(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Receiver r;
        EXPECT_EQ(prov.p->get_metadata(prov.p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, c.path.c_str(), &r.clap),
                  c.name != nullptr);
        if (!c.name) {
            EXPECT_EQ(r.errors, 1);
            EXPECT_TRUE(r.presets.empty());
            continue;
        }
        EXPECT_EQ(r.errors, 0);
        ASSERT_EQ(r.presets.size(), 1u);
        EXPECT_EQ(r.presets[0].name, c.name);
        // The provider passes no load key, so the path alone identifies the preset, and the load
        // below passes null for the key too.
        EXPECT_EQ(r.presets[0].key, "(null)") << "one preset per file";
        EXPECT_EQ(r.presets[0].flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_USER_CONTENT));
        EXPECT_EQ(r.presets[0].pluginIds, std::vector<std::string>{"clap:com.orvane.kestrel"});
    }

    // Loaded by its path: the sound changes, the host hears which file.
    th::Host host;
    th::Instance inst(host);
    const auto* load = inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_TRUE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, good.c_str(), nullptr));
    EXPECT_EQ(inst.value(param::Input), 6);
    EXPECT_EQ(inst.value(param::Attack), 7);
    EXPECT_EQ(inst.value(param::Release), 4) << "its default, as the file has no value";
    // Taken after the good preset is loaded, so the comparison shows that the broken file neither
    // changes the sound nor resets it.
    const std::string before = saved(inst);
    EXPECT_FALSE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, broken.c_str(), nullptr));
    EXPECT_EQ(saved(inst), before);
    // The host's record holds both loads in order: a success as the bare path, a failure with
    // "error:" in front.
    EXPECT_EQ(host.presetLoads(), (std::vector<std::string>{good, "error:" + broken}));
}

// Loading a preset sets the sound and tells the host (loaded, then a rescan of the values); the
// host's bypass, the meter, the learned input peak and the editor's size stay.
TEST(PresetLoad, SetsTheSoundKeepsTheRestAndTellsTheHost)
{
    Provider prov;
    ASSERT_TRUE(prov.p->init(prov.p));
    const auto presets = prov.crawl();
    ASSERT_FALSE(presets.empty());
    std::set<std::string> sounds;
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.key);
        // Each preset gets a fresh host and instance, so nothing from the one before can affect
        // the result.
        th::Host host;
        th::Instance inst(host);
        const auto* load = inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
        ASSERT_NE(load, nullptr);
        // A host that asks by the older compatibility id has to get the same extension.
        EXPECT_EQ(inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD_COMPAT), load);
        // Sets the four values a preset must not touch: 6 is the meter, 19 the bypass, and 999 and
        // 1000 hold the learned peak and the editor's size.
        th::IStream setup("6=2\n19=1\n999=0.5\n1000=1500\n");
        ASSERT_TRUE(inst.state()->load(inst.p, setup.get()));
        // Counted after the setup, because loading a state may ask for a rescan of its own; the
        // check below then sees only the preset's.
        const size_t rescans = host.rescans().size();

        ASSERT_TRUE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                        preset.key.c_str()));
        EXPECT_EQ(host.presetLoads(), std::vector<std::string>{preset.key});
        EXPECT_EQ(host.rescans().size(), rescans + 1);
        auto after = entries(saved(inst));
        EXPECT_EQ(after[6], 2);
        EXPECT_EQ(after[19], 1);
        EXPECT_EQ(after[999], 0.5);
        EXPECT_EQ(after[1000], 1500);
        // No two presets sound the same.
        for (long k : {6L, 19L, 999L, 1000L}) after.erase(k);
        std::string sound;
        // The map is ordered by key, so equal settings give equal text, such as
        // "0=6.000000;2=7.000000;". The insert fails if an earlier preset produced the same text.
        for (auto [k, v] : after) sound += std::to_string(k) + "=" + std::to_string(v) + ";";
        EXPECT_TRUE(sounds.insert(sound).second) << "same settings as another preset";
    }
}

TEST(PresetLoad, UnknownPresetsAreRefusedAndReported)
{
    th::Host host;
    th::Instance inst(host);
    const auto* load = inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    ASSERT_NE(load, nullptr);
    const std::string before = saved(inst);
    EXPECT_FALSE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset"));
    EXPECT_FALSE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr));
    EXPECT_FALSE(load->from_location(inst.p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/etc/passwd", nullptr));
    // Each refusal is reported once and in call order, under the key or path that was asked for,
    // with a null key shown as "(null)".
    EXPECT_EQ(host.presetLoads(),
              (std::vector<std::string>{"error:no-such-preset", "error:(null)", "error:/etc/passwd"}));
    EXPECT_EQ(saved(inst), before);
    // A refused load changes no values, so the host must not be asked to read them again.
    EXPECT_TRUE(host.rescans().empty());

    // Without the host's preset-load extension the answer is the same, unreported.
    th::Host bare;
    // Set before the instance is created, so the extension is already absent whenever the plug-in
    // asks the host for it.
    bare.offerPresetLoad = false;
    th::Instance other(bare);
    // The function table came from the first instance, but the plug-in passed as the argument
    // decides which instance is meant.
    EXPECT_FALSE(load->from_location(other.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "x"));
}

// The preset files are state texts that set every parameter of the sound explicitly, inside
// its range, and nothing else: a preset does not depend on defaults, and it loads as written.
TEST(PresetFiles, SetEverySoundParameterWithinItsRange)
{
    th::Host host;
    th::Instance inst(host);
    // Checked at the end, because with an empty folder the loop would run no checks and the test
    // would pass.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(KESTREL_PRESET_DIR)) {
        if (e.path().extension() != ".kestrel-preset") continue;
        ++files;
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path());
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        std::set<long> keys;
        int named = 0, described = 0;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // The two text lines are recognised by their prefix and counted, so each file must
            // have exactly one of each. A description may contain '=', so they are taken out
            // before the key search.
            if (line.rfind("name: ", 0) == 0) {
                ++named;
                continue;
            }
            if (line.rfind("description: ", 0) == 0) {
                ++described;
                continue;
            }
            const size_t eq = line.find('=');
            ASSERT_NE(eq, std::string::npos) << "'" << line << "'";
            char* end = nullptr;
            const long key = std::strtol(line.c_str(), &end, 10);
            // strtol stops at the first character that is not part of the number, and that has to
            // be the '=': in "17=-4" it reads 17 and stops there.
            ASSERT_EQ(end, line.c_str() + eq) << "'" << line << "'";
            EXPECT_TRUE(keys.insert(key).second) << "key " << key << " twice";
            clap_param_info info;
            // get_info looks a parameter up by its index, so a key is taken to be the index of its
            // parameter as well.
            ASSERT_TRUE(inst.params()->get_info(inst.p, clap_id(key), &info)) << "key " << key;
            const double v = std::strtod(line.c_str() + eq + 1, nullptr);
            EXPECT_GE(v, info.min_value) << "key " << key;
            EXPECT_LE(v, info.max_value) << "key " << key;
        }
        EXPECT_EQ(named, 1);
        EXPECT_EQ(described, 1);
        // The keys from 0 up to the parameter count, without the meter and the bypass. Comparing
        // whole sets finds a missing key and a surplus one in the same check.
        std::set<long> want;
        for (long k = 0; k < param::Count; ++k)
            if (k != param::Meter && k != param::Bypass) want.insert(k);
        EXPECT_EQ(keys, want);
    }
    EXPECT_GE(files, 8u);
}
