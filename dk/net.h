// Netlist: named nodes, linear elements, input-driven sources, device ports and outputs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dk {

// How many nodes and elements of each kind a netlist has, or has room for.
struct NetSize {
    int nodes = 0;
    int res = 0;
    int caps = 0;
    int srcs = 0;
    int ports = 0;
    int outs = 0;
    int vcs = 0;
};

struct Net {
    // Two-terminal element between nodes a and b: resistance (ohm) in res, capacitance (F) in caps.
    struct R2 {
        int a = 0;
        int b = 0;
        double v = 0.0;
    };
    // Input number `in` (volts) behind series resistance r (ohm), from ground to node.
    struct Src {
        int node = 0;
        double r = 0.0;
        int in = 0;
    };
    // Device port: voltage V(a) - V(b); current flows into the device at a, out at b.
    struct Port {
        int a = 0;
        int b = 0;
    };
    // Output V(a) - V(b).
    struct Out {
        int a = 0;
        int b = 0;
    };
    // Current g * (V(cp) - V(cn)) (A, g in siemens) flowing out of node a, through the source, into b.
    struct VC {
        int a = 0;
        int b = 0;
        int cp = 0;
        int cn = 0;
        double g = 0.0;
    };

    std::map<std::string, int> names;  // node name -> index; ground ("0") is never entered
    int nodes = 0;                      // number of ordinary nodes = highest node index
    std::vector<R2> res;
    std::vector<R2> caps;
    std::vector<Src> srcs;
    std::vector<Port> ports;
    std::vector<Out> outs;
    std::vector<VC> vcs;

    // Index of the node called `name`: 0 for exactly "0", otherwise created on first mention.
    int n(const std::string& name);
    // Resistor of `ohms` between a and b; values below 1 mOhm are raised to 1 mOhm.
    void r(const std::string& a, const std::string& b, double ohms);
    // Capacitor of `farads` between a and b.
    void c(const std::string& a, const std::string& b, double farads);
    // New device port (a, b); returns its index in `ports`.
    int port(const std::string& a, const std::string& b);
    // New output V(a) - V(b).
    void out(const std::string& a, const std::string& b);
    // Voltage-controlled current source g * (V(cp) - V(cn)) from a through the source into b.
    void vccs(const std::string& a, const std::string& b, const std::string& cp,
              const std::string& cn, double g);

    // The same elements between nodes given by index (0 = ground), for builders that number
    // their nodes themselves: `names` and `nodes` are left alone, values follow the same rules.
    void r(int a, int b, double ohms);
    void c(int a, int b, double farads);
    int port(int a, int b);
    void out(int a, int b);
    void vccs(int a, int b, int cp, int cn, double g);

    // Present counts (nodes and list sizes).
    NetSize size() const noexcept;
    // Room in every element list for the counts of `most`, so that a netlist refilled in place
    // up to them allocates nothing (the name map is not covered).
    void reserve(const NetSize& most);
};

// The larger of each count.
NetSize maxSize(const NetSize& x, const NetSize& y) noexcept;

}  // namespace dk
