#pragma once
// The last step of starting a program on the simulated device, in the forked
// child: its standard streams and the environment a phone's root shell gives
// (the device's PATH first), so a run and a session's program see the same.
#include <string>
#include <unistd.h>
#include <vector>

namespace sandbox {

// Makes `in`, `out` and `err` descriptors 0, 1 and 2 and executes argv[0];
// returns only when the exec fails (errno says why).
inline void execOnDevice(int in, int out, int err, const std::vector<std::string>& argv) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* env[] = {const_cast<char*>("PATH=/system/bin:/usr/bin"), const_cast<char*>("HOME=/"),
                   const_cast<char*>("LANG=C"), nullptr};
    execve(args[0], args.data(), env);
}

}  // namespace sandbox
