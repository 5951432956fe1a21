/*
 * Builds a netlist by appending elements to plain lists. The overloads that take node names turn
 * them into indices through n and hand these to the index overloads, which do the appending. Index
 * 0 is ground, and new names count up from 1. The counts from size and maxSize can be given to
 * reserve before a netlist is filled.
 */
#include "dk/net.h"

#include <algorithm>
#include <cstddef>

namespace dk {

int Net::n(const std::string& name) {
    // Only this exact one-character name is ground; "00" or "gnd" becomes an ordinary node.
    if (name.size() == 1 && name[0] == '0') return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    ++nodes;
    names.emplace(name, nodes);
    return nodes;
}

// Names resolve left to right, hence one statement per lookup.
void Net::r(const std::string& a, const std::string& b, double ohms) {
    const int ia = n(a);
    const int ib = n(b);
    r(ia, ib, ohms);
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    const int ia = n(a);
    const int ib = n(b);
    c(ia, ib, farads);
}

int Net::port(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    return port(ia, ib);
}

void Net::out(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    out(ia, ib);
}

void Net::vccs(const std::string& a, const std::string& b, const std::string& cp,
               const std::string& cn, double g) {
    const int ia = n(a);
    const int ib = n(b);
    const int icp = n(cp);
    const int icn = n(cn);
    vccs(ia, ib, icp, icn, g);
}

void Net::r(int a, int b, double ohms) {
    // Floor at 1 mOhm so no near-infinite conductance reaches the nodal matrix; NaN passes as is.
    res.push_back(R2{a, b, (ohms < 0.001) ? 0.001 : ohms});
}

void Net::c(int a, int b, double farads) { caps.push_back(R2{a, b, farads}); }

int Net::port(int a, int b) {
    ports.push_back(Port{a, b});
    // Indices start at 0 and follow call order, so a device with several ports needs its port
    // calls back to back: Dev stores just the first index.
    return static_cast<int>(ports.size()) - 1;
}

void Net::out(int a, int b) { outs.push_back(Out{a, b}); }

void Net::vccs(int a, int b, int cp, int cn, double g) { vcs.push_back(VC{a, b, cp, cn, g}); }

NetSize Net::size() const noexcept {
    auto n = [](const auto& v) { return static_cast<int>(v.size()); };
    // Filled by position, so the order must match the fields of NetSize.
    return NetSize{nodes, n(res), n(caps), n(srcs), n(ports), n(outs), n(vcs)};
}

void Net::reserve(const NetSize& most) {
    // Without the clamp, a count of -1 would be cast to a huge size and reserve would throw.
    auto room = [](auto& v, int n) { v.reserve(static_cast<std::size_t>(std::max(n, 0))); };
    room(res, most.res);
    room(caps, most.caps);
    room(srcs, most.srcs);
    room(ports, most.ports);
    room(outs, most.outs);
    room(vcs, most.vcs);
}

// Taken field by field, so the result can exceed both: 5 resistors and 2 capacitors against 3 and
// 4 give 5 and 4.
NetSize maxSize(const NetSize& x, const NetSize& y) noexcept {
    return NetSize{std::max(x.nodes, y.nodes), std::max(x.res, y.res),   std::max(x.caps, y.caps),
                   std::max(x.srcs, y.srcs),   std::max(x.ports, y.ports), std::max(x.outs, y.outs),
                   std::max(x.vcs, y.vcs)};
}

}  // namespace dk
