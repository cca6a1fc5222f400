// Built only in the sanitizer build: a tool with a deliberate signed overflow,
// so a test can show that a sanitizer's report in the sandbox fails a run.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
    int value = INT_MAX - 1;
    value += argc + 1;  // argc is 1: overflows
    std::printf("%d\n", value);
    return 0;
}
