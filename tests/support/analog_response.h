#pragma once
// The analog circuit's small-signal response at the default setting of stage 1, from an
// independent circuit simulator (tests/data/ac-response-default.csv: frequency, dB re 1 kHz,
// phase), for the tests that judge the discretised amplifier against it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace analog {

struct Row {
    double hz, db;
};

// The table's rows; empty when the file cannot be read.
inline std::vector<Row> responseTable(const std::string& dataDir)
{
    std::ifstream f(dataDir + "/ac-response-default.csv");
    std::string line;
    std::getline(f, line);
    std::vector<Row> rows;
    while (std::getline(f, line)) {
        Row r{};
        double phase = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &r.hz, &r.db, &phase) == 3) rows.push_back(r);
    }
    return rows;
}

}  // namespace analog
