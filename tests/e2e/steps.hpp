#pragma once
// Shell lines run in order on a simulated phone, one sandbox run for all;
// each line's output follows a "== N status" line, so a test reads them one
// by one.
#include "run_tool.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

struct Steps {
    sandbox::RunResult result;
    std::vector<std::string> outputs;
    std::vector<int> statuses;
};

// Only what the tools print and write matters here, not each call, unless
// a test asks for the trace.
inline sandbox::RunOptions stepsScript(const Script& file, sandbox::RunOptions::Tracing tracing) {
    sandbox::RunOptions options;
    options.tool = file.path;
    options.timeoutSeconds = 120;
    options.deviceBinfmt = toolEmulator();
    options.tracing = tracing;
    return options;
}

inline Steps runSteps(const sandbox::Device& dev, const std::vector<std::string>& steps,
                      sandbox::RunOptions::Tracing tracing = sandbox::RunOptions::Tracing::None) {
    std::string text = "#!/system/bin/sh\n";
    for (std::size_t i = 0; i < steps.size(); ++i)
        // The space keeps a step that opens a subshell from reading as $((.
        text += "out=$( " + steps[i] + " 2>&1); s=$?; echo \"== " + std::to_string(i) + " $s\"; echo \"$out\"\n";
    Script file(text);
    Steps run;
    run.result = runOn(dev, stepsScript(file, tracing));
    std::string current;
    int index = -1;
    for (const std::string& line : lines(run.result.out)) {
        if (line.starts_with("== ")) {
            if (index >= 0) run.outputs.push_back(current);
            current.clear();
            index = std::atoi(line.c_str() + 3);
            run.statuses.push_back(std::atoi(line.c_str() + line.rfind(' ') + 1));
            continue;
        }
        current += line + "\n";
    }
    if (index >= 0) run.outputs.push_back(current);
    EXPECT_EQ(run.outputs.size(), steps.size()) << run.result.out << run.result.err;
    run.outputs.resize(steps.size());
    run.statuses.resize(steps.size(), -1);
    return run;
}

}  // namespace e2e
