// Kernel files with kinds answer a tool's own system calls as the kernel
// does: the errno of a refused open or write, the shown form on a read, the
// final value in the tree afterwards. The tool here is the shell, so each
// case is one redirection and one cat.
#include "run_tool.hpp"

namespace e2e {
namespace {

constexpr const char* dash = "/usr/bin/dash";

// The host's shell as the tool: never under a device build's emulator.
sandbox::RunOptions shell(std::string script) {
    sandbox::RunOptions options = tool(dash, {"-c", std::move(script)});
    options.emulator.clear();
    return options;
}
constexpr const char* policy = "/sys/devices/system/cpu/cpufreq/policy2";

// A small device: a scheduler list, a cpufreq policy of one CPU, a read-only
// and a boolean module parameter, the cache drop, an ignored threshold.
sandbox::Device kindsDevice() {
    return sandbox::parseDevice(
        "file /sys/devices/virtual/block/sda/queue/scheduler none [mq-deadline] kyber bfq\\n\n"
        "link /sys/block/sda ../devices/virtual/block/sda\n"
        "kind list /sys/block/sda/queue/scheduler deadline=mq-deadline\n"
        "file /sys/devices/system/cpu/cpu2/online 1\\n\n"
        "link /sys/devices/system/cpu/cpu2/cpufreq ../cpufreq/policy2\n"
        "file /sys/devices/system/cpu/cpufreq/policy2/scaling_available_frequencies 800000 1200000 1600000 2000000\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy2/scaling_available_governors performance schedutil\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy2/scaling_governor schedutil\\n\n"
        "xfile 444 /sys/devices/system/cpu/cpufreq/policy2/cpuinfo_min_freq 800000\\n\n"
        "xfile 444 /sys/devices/system/cpu/cpufreq/policy2/cpuinfo_max_freq 2000000\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy2/scaling_min_freq 800000\\n\n"
        "file /sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq 2000000\\n\n"
        "kind choice /sys/devices/system/cpu/cpufreq/policy2/scaling_governor "
        "/sys/devices/system/cpu/cpufreq/policy2/scaling_available_governors\n"
        "kind readonly /sys/devices/system/cpu/cpufreq/policy2/cpuinfo_max_freq\n"
        "kind number /sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq "
        "range /sys/devices/system/cpu/cpufreq/policy2/cpuinfo_min_freq "
        "/sys/devices/system/cpu/cpufreq/policy2/cpuinfo_max_freq "
        "table /sys/devices/system/cpu/cpufreq/policy2/scaling_available_frequencies down\n"
        "kind number /sys/devices/system/cpu/cpufreq/policy2/scaling_min_freq "
        "range /sys/devices/system/cpu/cpufreq/policy2/cpuinfo_min_freq "
        "/sys/devices/system/cpu/cpufreq/policy2/cpuinfo_max_freq "
        "table /sys/devices/system/cpu/cpufreq/policy2/scaling_available_frequencies up "
        "atmost /sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq\n"
        "kind busy /sys/devices/system/cpu/cpu2/cpufreq while /sys/devices/system/cpu/cpu2/online 0\n"
        "xfile 444 /sys/module/workqueue/parameters/power_efficient N\\n\n"
        "kind readonly /sys/module/workqueue/parameters/power_efficient\n"
        "file /sys/module/ged/parameters/ged_boost_enable Y\\n\n"
        "kind bool /sys/module/ged/parameters/ged_boost_enable\n"
        "xfile 200 /proc/sys/vm/drop_caches \n"
        "kind writeonly /proc/sys/vm/drop_caches\n"
        "file /proc/sys/kernel/random/write_wakeup_threshold 896\\n\n"
        "kind ignored /proc/sys/kernel/random/write_wakeup_threshold\n"
        "file /proc/sys/vm/swappiness 60\\n\n"
        "file /proc/irq/3/smp_affinity ff\\n\n"
        "kind refuses /proc/irq/3/smp_affinity EIO\n",
        "kinds");
}

struct KindCase {
    const char* name;
    const char* path;              // written, then read, by the shell
    const char* value;             // the bytes of one write
    const char* openError;         // of the open for writing ("" when it opens)
    const char* writeError;        // of the write ("" when accepted, or never reached)
    const char* shows;             // what cat prints afterwards
    const char* readError;         // what cat complains of instead ("" when it reads)
    const char* before = "";       // a command run first (a CPU taken offline)
    const char* stored = nullptr;  // the tree afterwards, where it is not what cat shows
};
void PrintTo(const KindCase& row, std::ostream* os) { *os << row.name; }

class Kinds : public SandboxParamTest<KindCase> {};

TEST_P(Kinds, AnswerTheToolAsTheKernel) {
    const KindCase& c = GetParam();
    std::string script = std::string(c.before) + "printf '%s' '" + c.value + "' > " + c.path + "; cat " + c.path;
    sandbox::RunResult result = runOn(kindsDevice(), shell(script));
    const sandbox::Effect* open = nullptr;
    const sandbox::Effect* write = nullptr;
    for (const sandbox::Effect& effect : result.trace.effects) {
        if (effect.path != c.path) continue;
        if (effect.kind == sandbox::Effect::Kind::Open && effect.flags.find("O_WRONLY") != std::string::npos && !open)
            open = &effect;
        if (effect.kind == sandbox::Effect::Kind::Write && !write) write = &effect;
    }
    ASSERT_NE(open, nullptr) << "the shell opened " << c.path;
    EXPECT_EQ(open->error, c.openError);
    if (*c.openError == '\0') {
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->error, c.writeError);
        EXPECT_FALSE(write->injected) << "the answer is the file system's, not strace's";
    } else {
        EXPECT_EQ(write, nullptr) << "nothing is written through a refused open";
    }
    EXPECT_EQ(result.out, c.shows);
    if (*c.readError == '\0')
        EXPECT_EQ(only(lines(result.err), [](const std::string& l) { return l.starts_with("cat:"); }).size(), 0u)
            << result.err;
    else
        EXPECT_NE(result.err.find(std::string("cat: ") + c.path + ": " + c.readError), std::string::npos) << result.err;
    // The tree afterwards holds the shown form, as the phone would show it.
    EXPECT_EQ(result.after.read(c.path), c.stored != nullptr ? c.stored : c.shows);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, Kinds,
    ::testing::Values(
        // Since Linux 6.2 "none" first and a space after every name (block/elevator.c elv_iosched_show).
        KindCase{"ListSelects", "/sys/block/sda/queue/scheduler", "kyber", "", "", "none mq-deadline [kyber] bfq \n",
                 ""},
        KindCase{"ListAlias", "/sys/block/sda/queue/scheduler", "deadline\n", "", "", "none [mq-deadline] kyber bfq \n",
                 ""},
        KindCase{"ListRefuses", "/sys/block/sda/queue/scheduler", "noop", "", "EINVAL",
                 "none [mq-deadline] kyber bfq\n", ""},
        KindCase{"ChoiceRefuses", "/sys/devices/system/cpu/cpufreq/policy2/scaling_governor", "ondemand", "", "EINVAL",
                 "schedutil\n", ""},
        KindCase{"MaximumSnaps", "/sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq", "1880000", "", "",
                 "1600000\n", ""},
        KindCase{"MinimumSnaps", "/sys/devices/system/cpu/cpufreq/policy2/scaling_min_freq", "1280000", "", "",
                 "1600000\n", ""},
        KindCase{"MinimumFollowsALowerMaximum", "/sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq", "900000",
                 "", "", "800000\n", "", "printf 1600000 > /sys/devices/system/cpu/cpufreq/policy2/scaling_min_freq; "},
        KindCase{"ReadOnly", "/sys/module/workqueue/parameters/power_efficient", "Y", "EACCES", "", "N\n", ""},
        KindCase{"CpuinfoReadOnly", "/sys/devices/system/cpu/cpufreq/policy2/cpuinfo_max_freq", "1", "EACCES", "",
                 "2000000\n", ""},
        KindCase{"WriteOnly", "/proc/sys/vm/drop_caches", "3", "", "", "", "Permission denied", "", "3\n"},
        KindCase{"Ignored", "/proc/sys/kernel/random/write_wakeup_threshold", "1024", "", "", "896\n", ""},
        KindCase{"BooleanShowsN", "/sys/module/ged/parameters/ged_boost_enable", "0", "", "", "N\n", ""},
        KindCase{"BooleanRefuses", "/sys/module/ged/parameters/ged_boost_enable", "2", "", "EINVAL", "Y\n", ""},
        KindCase{"OfflinePolicyIsBusy", "/sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq", "1200000", "",
                 "EBUSY", "", "Device or resource busy", "echo 0 > /sys/devices/system/cpu/cpu2/online; ", "2000000\n"},
        KindCase{"OnlineAgainAnswers", "/sys/devices/system/cpu/cpufreq/policy2/scaling_max_freq", "1200000", "", "",
                 "1200000\n", "",
                 "echo 0 > /sys/devices/system/cpu/cpu2/online; echo 1 > /sys/devices/system/cpu/cpu2/online; "},
        // A per-CPU interrupt: its affinity cannot move (kernel/irq/proc.c write_irq_affinity).
        KindCase{"RefusesWithItsErrno", "/proc/irq/3/smp_affinity", "f", "", "EIO", "ff\n", ""},
        // No kind: an attribute all the same, shown with the kernel's line feed.
        KindCase{"WithoutAKindTheBytesWritten", "/proc/sys/vm/swappiness", "1", "", "", "1\n", ""}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Files without a kind, written by the shell and dd as a tool would write
// them. A sysfs attribute takes each write(2) as one store of its bytes,
// whatever the file position (fs/kernfs/file.c kernfs_fop_write_iter,
// fs/sysfs/file.c sysfs_kf_write); /proc/sys minds the position under
// sysctl_writes_strict (Documentation/admin-guide/sysctl/kernel.rst,
// kernel/sysctl.c).
struct PlainCase {
    const char* name;
    const char* path;
    const char* script;  // writes PATH ($f)
    const char* shows;   // what cat prints afterwards, and the tree holds
};
void PrintTo(const PlainCase& row, std::ostream* os) { *os << row.name; }

sandbox::Device plainDevice() {
    return sandbox::parseDevice(
        "file /sys/devices/system/cpu/cpufreq/policy0/scaling_governor performance\\n\n"
        "link /sys/devices/system/cpu/cpu0/cpufreq ../cpufreq/policy0\n"
        "file /sys/block/mmcblk0/queue/read_ahead_kb 3000\\n\n"
        "file /proc/sys/vm/dirty_expire_centisecs 3000\\n\n"
        "file /proc/sys/kernel/printk 4\\t4\\t1\\t7\\n\n"
        "file /proc/sys/kernel/core_pattern core\\n\n",
        "plain");
}

class PlainKernelFiles : public SandboxParamTest<PlainCase> {};

TEST_P(PlainKernelFiles, TakeEachWriteAsOneStore) {
    const PlainCase& c = GetParam();
    std::string script = std::string("f=") + c.path + "; " + c.script + "; cat $f";
    sandbox::RunResult result = runOn(plainDevice(), shell(script));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.shows) << result.err;
    EXPECT_EQ(result.after.read(c.path), c.shows);
    EXPECT_EQ(sandbox::kernelView(result).read(c.path), c.shows) << "the tree already is what the phone shows";
}

constexpr const char* governor = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
// dd writes its block at the byte offset given, on a descriptor it did not truncate.
#define AT_OFFSET(value, offset) \
    "printf '" value "' | dd of=$f bs=64 count=1 seek=" #offset " oflag=seek_bytes conv=notrunc status=none"

INSTANTIATE_TEST_SUITE_P(
    EachWrite, PlainKernelFiles,
    ::testing::Values(
        PlainCase{"ShorterOverLonger", governor, "printf powersave > $f", "powersave\n"},
        PlainCase{"WithALineFeed", governor, "echo powersave > $f", "powersave\n"},
        PlainCase{"ThroughALinkedDirectory", governor, "printf schedutil > $f", "schedutil\n"},
        PlainCase{"NumberShorterOverLonger", "/sys/block/mmcblk0/queue/read_ahead_kb", "printf 100 > $f", "100\n"},
        PlainCase{"TwoWritesOnOneDescriptor", governor, "{ printf power; printf save; } > $f", "save\n"},
        PlainCase{"AtAnOffset", governor, AT_OFFSET("powersave", 5), "powersave\n"},
        PlainCase{"SysctlShorterOverLonger", "/proc/sys/vm/dirty_expire_centisecs", "printf 100 > $f", "100\n"},
        PlainCase{"SysctlSecondWriteOnTheDescriptorIgnored", "/proc/sys/vm/dirty_expire_centisecs",
                  "{ printf 10; printf 20; } > $f", "10\n"},
        PlainCase{"SysctlNumberAtAnOffsetIgnored", "/proc/sys/vm/dirty_expire_centisecs", AT_OFFSET("100", 2),
                  "3000\n"},
        PlainCase{"SysctlListPartly", "/proc/sys/kernel/printk", "echo 3 > $f", "3\t4\t1\t7\n"},
        PlainCase{"SysctlStringAppendsAtItsPosition", "/proc/sys/kernel/core_pattern",
                  "{ printf /data/; printf core; } > $f", "/data/core\n"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });
#undef AT_OFFSET

TEST_F(SandboxTest, AnInterruptsAffinityShowsInEveryFormAfterAWrite) {
    // kernel/irq/proc.c: the mask, its list and the effective CPU the GIC
    // driver picks, the first of the mask (irq-gic-v3.c gic_set_affinity).
    sandbox::Device device = sandbox::parseDevice(
        "file /proc/irq/9/smp_affinity ff\\n\n"
        "file /proc/irq/9/smp_affinity_list 0-7\\n\n"
        "xfile 444 /proc/irq/9/effective_affinity 01\\n\n"
        "xfile 444 /proc/irq/9/effective_affinity_list 0\\n\n",
        "irq");
    const std::string irq = "/proc/irq/9/";
    sandbox::RunResult result = runOn(
        device, shell("printf 3c > " + irq + "smp_affinity; cat " + irq + "smp_affinity_list " + irq +
                      "effective_affinity; echo 0-1 > " + irq + "smp_affinity_list; cat " + irq + "smp_affinity"));
    EXPECT_EQ(result.out, "2-5\n04\n03\n") << result.err;
    EXPECT_EQ(result.after.read(irq + "smp_affinity_list"), "0-1\n");
    EXPECT_EQ(result.after.read(irq + "effective_affinity_list"), "0\n");
    EXPECT_EQ(sandbox::kernelView(result).read(irq + "effective_affinity"), "01\n");
}

TEST_F(SandboxTest, ASysctlRefusesTextWithTheKernelsErrno) {
    const std::string path = "/proc/sys/vm/dirty_expire_centisecs";
    sandbox::RunResult result = runOn(plainDevice(), shell("printf soon > " + path));
    std::vector<std::string> answers;
    for (const sandbox::Effect& effect : result.trace.effects)
        if (effect.kind == sandbox::Effect::Kind::Write && effect.path == path)
            answers.push_back(effect.error + (effect.injected ? " (injected)" : ""));
    EXPECT_EQ(answers, std::vector<std::string>{"EINVAL"});
    EXPECT_EQ(result.after.read(path), "3000\n");
}

TEST_F(SandboxTest, AMinimumHeldUnderTheMaximumComesBackWithIt) {
    // cpufreq keeps each limit's request: the minimum shows under a lower
    // maximum and returns to its own when the maximum rises again.
    std::string p = policy;
    std::string script = "printf 1600000 > " + p + "/scaling_min_freq; printf 900000 > " + p +
                         "/scaling_max_freq; cat " + p + "/scaling_min_freq; printf 2000000 > " + p +
                         "/scaling_max_freq; cat " + p + "/scaling_min_freq";
    sandbox::RunResult result = runOn(kindsDevice(), shell(script));
    EXPECT_EQ(result.out, "800000\n1600000\n");
    EXPECT_EQ(result.after.read(p + "/scaling_min_freq"), "1600000\n");
    EXPECT_EQ(result.after.read(p + "/scaling_max_freq"), "2000000\n");
}

TEST_F(SandboxTest, KindsHoldForAUserToo) {
    // A user is refused at open by the permission bits, before any kind.
    sandbox::RunOptions options =
        shell("printf kyber > /sys/block/sda/queue/scheduler; cat /sys/block/sda/queue/scheduler");
    options.unprivileged = true;
    sandbox::RunResult result = runOn(kindsDevice(), options);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "none [mq-deadline] kyber bfq\n");
}

TEST_F(SandboxTest, ATestsRemovedFileTakesItsKindAlong) {
    sandbox::Device device = kindsDevice();
    device.remove("/sys/devices/virtual/block/sda");
    sandbox::RunResult result = runOn(device, shell("cat /sys/devices/system/cpu/cpu2/cpufreq/scaling_max_freq"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "2000000\n");
}

}  // namespace
}  // namespace e2e
