#pragma once
// Predicted against real: the files a simulated run wrote, looked up in a
// capture taken on the phone after the real run.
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

// Whether a kernel file showing `shown` holds `written`: the same text up to
// trailing white space, the selected entry of a list ("noop [deadline]"), the
// same number, the same CPU mask in another width, the same list with other
// spacing, or the same switch as a letter or a digit (Y/1, N/0).
bool meansTheSame(const std::string& path, const std::string& written, const std::string& shown);

std::vector<Comparison> compareRun(const sandbox::RunResult& simulated, const sandbox::Device& after);
std::string formatComparison(const std::string& title, const std::vector<Comparison>& rows);
// "" when the simulated run succeeded; else that the tool itself failed, with
// its exit status and what it printed.
std::string formatToolFailure(const std::string& title, const sandbox::RunResult& simulated);
