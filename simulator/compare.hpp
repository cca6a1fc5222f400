#pragma once
// Predicted against real: the files a simulated run wrote, looked up in a
// capture taken on the phone after the real run.
#include "description/shown.hpp"
#include "sandbox.hpp"

#include <string>
#include <vector>

enum class Outcome { Applied, Refused, NotPresent };

struct Comparison {
    std::string group;  // the setting group the file belongs to
    std::string path;   // as the tool names it
    std::string written;
    std::string shown;  // in the capture after the run
    Outcome outcome;
};

using description::meansTheSame;

std::vector<Comparison> compareRun(const sandbox::RunResult& simulated, const sandbox::Device& after);
std::string formatComparison(const std::string& title, const std::vector<Comparison>& rows);
// "" when the simulated run succeeded; else that the tool itself failed, with
// its exit status and what it printed.
std::string formatToolFailure(const std::string& title, const sandbox::RunResult& simulated);
