// The saved state: exact text, round trips, the load rules, size and error limits, locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/host/testhost.h"

namespace {

const char* const DEFAULTS =
    "0=2\n1=9\n2=4\n3=4\n4=0\n5=8\n6=0\n7=0\n8=0\n9=100\n10=0\n11=5\n12=4\n13=4\n14=5\n"
    "15=3000\n16=0\n17=0\n18=0\n19=0\n999=0\n1000=1200\n1002=1\n1003=1\n";

struct State : ::testing::Test {
    th::Host host;
    th::Instance inst{host};

    std::string save()
    {
        th::OStream os;
        EXPECT_TRUE(inst.state()->save(inst.p, os.get()));
        return os.text;
    }
    bool load(const std::string& text, size_t chunk = SIZE_MAX)
    {
        th::IStream is(text);
        is.chunk = chunk;
        return inst.state()->load(inst.p, is.get());
    }
    // The state text with the given lines replaced (keys as in the saved text).
    static std::string with(std::initializer_list<std::pair<int, const char*>> lines)
    {
        std::string out;
        const std::string def = DEFAULTS;
        size_t pos = 0;
        while (pos < def.size()) {
            size_t eol = def.find('\n', pos);
            std::string line = def.substr(pos, eol - pos);
            int key = std::stoi(line.substr(0, line.find('=')));
            for (auto& [k, v] : lines)
                if (k == key) line = std::to_string(k) + "=" + v;
            out += line + "\n";
            pos = eol + 1;
        }
        return out;
    }
};

}  // namespace

TEST_F(State, DefaultsTextExactly)
{
    EXPECT_EQ(save(), DEFAULTS);

    // Writes that take a few bytes at a time still deliver the whole text.
    th::OStream slow;
    slow.maxChunk = 7;
    ASSERT_TRUE(inst.state()->save(inst.p, slow.get()));
    EXPECT_EQ(slow.text, DEFAULTS);
    EXPECT_EQ(size_t(slow.calls), (std::strlen(DEFAULTS) + 6) / 7);

    // A stream that refuses bytes fails the save.
    for (size_t failAt : {size_t(0), size_t(10), std::strlen(DEFAULTS) - 1}) {
        th::OStream bad;
        bad.failAt = failAt;
        EXPECT_FALSE(inst.state()->save(inst.p, bad.get())) << failAt;
    }
}

TEST_F(State, RoundTripIsBitExact)
{
    std::mt19937_64 rng(1176);
    for (int round = 0; round < 20; ++round) {
        clap_param_info info;
        double want[20];
        for (clap_id i = 0; i < 20; ++i) {
            ASSERT_TRUE(inst.params()->get_info(inst.p, i, &info));
            std::uniform_real_distribution<double> d(info.min_value, info.max_value);
            want[i] = d(rng);
            inst.setByFlush(i, want[i]);
        }
        char peak[64];
        std::snprintf(peak, sizeof peak, "999=%.17g\n", std::uniform_real_distribution<double>(0, 1000)(rng));
        // The peak enters only through a load; take it from there.
        ASSERT_TRUE(load(save() + peak));
        const std::string saved = save();
        ASSERT_NE(saved.find(peak), std::string::npos);

        th::Host h2;
        th::Instance other(h2);
        th::IStream is(saved);
        ASSERT_TRUE(other.state()->load(other.p, is.get()));
        for (clap_id i = 0; i < 20; ++i) {
            const double got = other.value(i);
            EXPECT_EQ(std::memcmp(&got, &want[i], sizeof got), 0) << "param " << i;
        }
        th::OStream os;
        ASSERT_TRUE(other.state()->save(other.p, os.get()));
        EXPECT_EQ(os.text, saved);
    }
}

TEST_F(State, LoadRules)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expect;  // the text saved afterwards
    };
    const Case cases[] = {
        {"two keys, rest default", "4=3\n999=2.5\n", with({{4, "3"}, {999, "2.5"}})},
        {"clamped high", "0=15\n", with({{0, "10"}})},
        {"clamped low", "17=-100\n", with({{17, "-36"}})},
        {"peak capped", "999=5000\n", with({{999, "1000"}})},
        {"negative peak", "999=-1\n", DEFAULTS},
        {"nan peak", "999=nan\n", DEFAULTS},
        {"infinite value skipped", "3=inf\n", DEFAULTS},
        {"infinite then finite", "3=inf\n3=2\n", with({{3, "2"}})},
        {"later line wins", "1=3\n1=5\n", with({{1, "5"}})},
        {"any order", "999=0.25\n18=2\n0=1\n", with({{0, "1"}, {18, "2"}, {999, "0.25"}})},
        {"CR LF", "4=3\r\n999=2.5\r\n", with({{4, "3"}, {999, "2.5"}})},
        {"no final line feed", "4=3\n7=2.5", with({{4, "3"}, {7, "2.5"}})},
        {"key without digits skipped", "x=5\nabc=7\n}{ = = ;;\n", DEFAULTS},
        {"key with trailing text skipped", "0x1=5\n4 4=2\n", DEFAULTS},
        {"white space around", "  7 =  3.5 junk\n", with({{7, "3.5"}})},
        // What a later version may add is skipped: a state with more keys still loads.
        {"unknown keys skipped", "20=5\n-1=5\n1004=5\n998=5\n1106=5\n1300=5\n", DEFAULTS},
        {"oversampling", "1002=2\n1003=4\n", with({{1002, "2"}, {1003, "4"}})},
        {"oversampling only by the factors offered", "1002=3\n1003=0.5\n1002=-2\n1003=8\n", DEFAULTS},
        {"bypassed", "19=1\n", with({{19, "1"}})},
        {"editor width", "1000=1600\n", with({{1000, "1600"}})},
        {"editor width clamped", "1000=100000\n", with({{1000, "2600"}})},
        {"editor width rounded", "1000=899.6\n", with({{1000, "900"}})},
        {"huge key is not key 0", "4294967296=5\n", DEFAULTS},
        {"lines without = or key skipped", "hello\n\n=\n4\n", DEFAULTS},
        {"empty value reads 0", "9=\n", with({{9, "20"}})},
        {"empty stream", "", DEFAULTS},
        {"exponent", "15=1e3\n", with({{15, "1000"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a non-default state: missing keys must return to their defaults (a state
        // from before the bypass loads as not bypassed, one from before oversampling at 1x).
        // The editor keeps its width unless the text has one.
        ASSERT_TRUE(load("0=7\n17=5\n19=1\n999=3\n1000=1200\n1002=4\n1003=2\n"));
        ASSERT_TRUE(load(c.text));
        EXPECT_EQ(save(), c.expect);
        ASSERT_TRUE(load("0=7\n17=5\n19=1\n999=3\n1000=1200\n1002=4\n1003=2\n"));
        ASSERT_TRUE(load(c.text, 1));  // one byte per read changes nothing
        EXPECT_EQ(save(), c.expect);
    }
}

TEST_F(State, SizeLimit)
{
    const std::string known = "0=7\n999=3\n";
    ASSERT_TRUE(load(known));
    const std::string before = save();

    auto padded = [](size_t total) {
        std::string s = "5=12\n";
        s += std::string(total - s.size() - 1, '#');  // one long line without "=" is skipped
        s += "\n";
        return s;
    };
    EXPECT_FALSE(load(padded(70000)));
    EXPECT_EQ(save(), before);
    EXPECT_FALSE(load(padded(65537)));
    EXPECT_EQ(save(), before);
    ASSERT_TRUE(load(padded(65536)));
    EXPECT_EQ(save(), with({{5, "12"}}));
}

// A read error is not the end of the stream: the load fails and nothing changes.
TEST_F(State, ReadErrorRefusesTheLoad)
{
    ASSERT_TRUE(load("0=7\n999=3\n"));
    const std::string before = save();
    const std::string text = with({{0, "1"}, {4, "2"}, {999, "0.5"}});
    for (size_t at : {size_t(0), size_t(1), size_t(20), text.size() - 1, text.size()}) {
        th::IStream is(text);
        is.errorAt = at;
        is.chunk = 16;
        EXPECT_FALSE(inst.state()->load(inst.p, is.get())) << "error after " << at << " bytes";
        EXPECT_EQ(save(), before);
    }
}

// Hosts built on GTK or Qt switch the process to the user's numeric locale. The state text
// must stay the same bytes, and files written with a decimal comma must still load.
TEST_F(State, IndependentOfTheProcessLocale)
{
    const char* de = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            de = name;
            break;
        }
    }
    if (!de) GTEST_SKIP() << "no comma-decimal locale installed (scripts/install-deps.sh makes one)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    if (std::string(probe) != "2,5") {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << de << " does not use a decimal comma";
    }

    inst.setByFlush(0, 2.5);
    inst.setByFlush(17, -0.1);
    const std::string saved = save();
    EXPECT_EQ(saved, with({{0, "2.5"}, {17, "-0.10000000000000001"}}));

    ASSERT_TRUE(load(DEFAULTS));
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(inst.value(0), 2.5);
    EXPECT_EQ(inst.value(17), -0.1);

    // A project saved by a build that followed the locale.
    ASSERT_TRUE(load("0=2,5\n17=-0,10000000000000001\n999=0,75\n"));
    EXPECT_EQ(inst.value(0), 2.5);
    EXPECT_EQ(inst.value(17), -0.1);
    EXPECT_NE(save().find("999=0.75\n"), std::string::npos);

    std::setlocale(LC_ALL, "C");
    // The same files load identically in the C locale.
    ASSERT_TRUE(load("0=2,5\n"));
    EXPECT_EQ(inst.value(0), 2.5);
    EXPECT_EQ(save(), with({{0, "2.5"}}));
}

// A host that caches parameter values learns of a load that changed any: one rescan of the
// values, after the values are in place; a load that changed nothing asks for none.
TEST_F(State, LoadThatChangesValuesAsksForARescan)
{
    const auto values = [&] {
        std::vector<double> v;
        for (clap_id i = 0; i < 20; ++i) v.push_back(inst.value(i));
        return v;
    };
    ASSERT_TRUE(load(""));  // defaults already: nothing changed
    EXPECT_TRUE(host.rescans().empty());

    ASSERT_TRUE(load("0=0.6\n999=2\n"));
    ASSERT_EQ(host.rescans().size(), 1u);
    EXPECT_EQ(host.rescans()[0], CLAP_PARAM_RESCAN_VALUES);
    EXPECT_EQ(inst.value(0), 0.6);

    const auto before = values();
    ASSERT_TRUE(load("0=0.6\n999=5\n"));  // the peak is no parameter
    EXPECT_EQ(host.rescans().size(), 1u);
    EXPECT_EQ(values(), before);

    // Loading an empty state resets to the defaults on purpose, and says so.
    ASSERT_TRUE(load(""));
    EXPECT_EQ(host.rescans().size(), 2u);
    EXPECT_EQ(save(), DEFAULTS);

    // A refused load changes nothing and asks for nothing.
    EXPECT_FALSE(load(std::string(70000, '#')));
    EXPECT_EQ(host.rescans().size(), 2u);

    // Without the host's params extension the load still works.
    th::Host bare;
    bare.offerParams = false;
    th::Instance other(bare);
    th::IStream is("0=5\n");
    EXPECT_TRUE(other.state()->load(other.p, is.get()));
    EXPECT_EQ(other.value(0), 5);
}

// The A/B comparison travels with the project: both slots and the active one come back, and a
// state that holds every parameter at full precision in three places is written whole (well
// over a kilobyte). A state from before the comparison starts a fresh one.
TEST_F(State, ComparisonSlotsRoundTrip)
{
    // Thirds, sevenths and ninths of each range: every value needs all 17 digits.
    auto at = [&](int i, double part) {
        clap_param_info info;
        EXPECT_TRUE(inst.params()->get_info(inst.p, clap_id(i), &info));
        return info.min_value + (info.max_value - info.min_value) * part;
    };
    auto line = [](int key, double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%d=%.17g\n", key, v);
        return std::string(b);
    };
    std::string text = "1001=1\n";
    for (int i = 0; i < 19; ++i) {
        if (i == 6) continue;
        text += line(i, at(i, 1.0 / 3)) + line(1100 + i, at(i, 1.0 / 7)) + line(1200 + i, at(i, 1.0 / 9));
    }
    ASSERT_TRUE(load(text));
    const std::string saved = save();
    EXPECT_GT(saved.size(), 1024u);
    // Slot B is the active one: it holds the live settings, whatever the text said for it.
    for (int i = 0; i < 19; ++i) {
        if (i == 6) continue;
        SCOPED_TRACE(i);
        EXPECT_NE(saved.find("\n" + line(1100 + i, at(i, 1.0 / 7))), std::string::npos);
        EXPECT_NE(saved.find("\n" + line(1200 + i, at(i, 1.0 / 3))), std::string::npos);
        EXPECT_EQ(inst.value(clap_id(i)), at(i, 1.0 / 3));
    }
    EXPECT_NE(saved.find("\n1001=1\n"), std::string::npos);
    ASSERT_TRUE(load(DEFAULTS));
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(save(), saved);

    ASSERT_TRUE(load("0=3\n"));
    EXPECT_EQ(save().find("1001="), std::string::npos) << "no comparison in a state without one";
}
