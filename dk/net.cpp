#include "dk/net.h"

namespace dk {

int Net::n(const std::string& name) {
    if (name.size() == 1 && name[0] == '0') return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    ++nodes;
    names.emplace(name, nodes);
    return nodes;
}

void Net::r(const std::string& a, const std::string& b, double ohms) {
    const int ia = n(a);
    const int ib = n(b);
    // Floor at 1 mOhm so no near-infinite conductance reaches the nodal matrix; NaN passes as is.
    const double v = (ohms < 0.001) ? 0.001 : ohms;
    res.push_back(R2{ia, ib, v});
}

void Net::c(const std::string& a, const std::string& b, double farads) {
    const int ia = n(a);
    const int ib = n(b);
    caps.push_back(R2{ia, ib, farads});
}

int Net::port(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    ports.push_back(Port{ia, ib});
    return static_cast<int>(ports.size()) - 1;
}

void Net::out(const std::string& a, const std::string& b) {
    const int ia = n(a);
    const int ib = n(b);
    outs.push_back(Out{ia, ib});
}

void Net::vccs(const std::string& a, const std::string& b, const std::string& cp,
               const std::string& cn, double g) {
    const int ia = n(a);
    const int ib = n(b);
    const int icp = n(cp);
    const int icn = n(cn);
    vcs.push_back(VC{ia, ib, icp, icn, g});
}

}  // namespace dk
