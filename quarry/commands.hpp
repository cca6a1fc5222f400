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

// Takes every "-v" out of a command's words, wherever it stands, and says
// whether there was one: the commands that apply (use, boot) then show the
// lines of the programs they run, not only their own summary.
bool takeVerbose(int& argc, char** argv);

}  // namespace quarry
