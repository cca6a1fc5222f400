#pragma once
// quarry's commands; each takes its own arguments (argv[0] is the command's
// name) and returns the exit status.

namespace quarry {

int runUse(int argc, char** argv);
int runColor(int argc, char** argv);
int runBoot(int argc, char** argv);
int runVerify(int argc, char** argv);
int runStatus(int argc, char** argv);
int runAuto(int argc, char** argv);
int runProfile(int argc, char** argv);
int runStats(int argc, char** argv);
int runMeasure(int argc, char** argv);

}  // namespace quarry
