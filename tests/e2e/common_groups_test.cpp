// The seven common groups: block queues, virtual memory, runtime and graphics
// properties, thermal zones, scheduler and kernel limits.
#include "run_tool.hpp"

#include <algorithm>

namespace e2e {
namespace {

using sandbox::Effect;
using sandbox::Fault;

// Paths the tool opened for writing, in order, whether or not they existed.
std::vector<std::string> writeOpens(const sandbox::RunResult& result, const std::string& prefix) {
    std::vector<std::string> paths;
    for (const Effect& open : result.toolEffects(Effect::Kind::Open)) {
        // Flags are compared by their start, so O_WRONLY with further flags counts while O_RDONLY
        // and O_RDWR do not. The prefix is plain text: without a closing slash it also takes in
        // longer sibling names.
        if (open.flags.starts_with("O_WRONLY") && open.path.starts_with(prefix)) paths.push_back(open.path);
    }
    return paths;
}

// The parameters of LimitGroups; the test names drop the two dashes.
const char* const profiles[] = {"--game", "--daytoday", "--efficiency"};

class CommonGroups : public SandboxTest {};

// Pins values and order for one disk, then the set of disks reached, then the two virtual memory
// rows that belong to the block group.
TEST_F(CommonGroups, TunedBlockDevicesGetTheirSevenAttributesInOrder) {
    auto result = runOn(device("mediatek"), thorq({"--game"}));
    ASSERT_EQ(result.exitStatus, 0);
    // The closing slash keeps the selection to sda itself. Each write comes back as "path=value",
    // in the order it was made, so comparing the vectors checks order, values and count together.
    auto writes = result.writesUnder("/sys/block/sda/");
    const std::string q = "/sys/block/sda/queue/";
    EXPECT_EQ(writes,
              (std::vector<std::string>{q + "scheduler=noop", q + "read_ahead_kb=1024", q + "nr_requests=256",
                                        q + "iostats=0", q + "add_random=0", q + "rotational=0", q + "rq_affinity=1"}));
    std::set<std::string> tuned;
    // "/sys/block/" is 11 characters long. In "/sys/block/sda/queue/iostats=0" the next slash is
    // at 14, so 14 - 11 = 3 characters are cut out: "sda". The set folds a disk's seven writes
    // into one name.
    for (const std::string& w : result.writesUnder("/sys/block/")) tuned.insert(w.substr(11, w.find('/', 11) - 11));
    EXPECT_EQ(tuned, (std::set<std::string>{"sda", "sdb", "sdc", "sdd", "sde", "sdf"}));
    EXPECT_EQ(result.writesUnder("/proc/sys/vm/inode_readahead"),
              (std::vector<std::string>{"/proc/sys/vm/inode_readahead=64"}));
    EXPECT_EQ(result.writesUnder("/proc/sys/vm/swappiness"), (std::vector<std::string>{"/proc/sys/vm/swappiness=10"}));
}

// A name is data, not a pattern: a '*' in a device's name must neither hide
// its queue nor reach its neighbours.
TEST_F(CommonGroups, ABlockDeviceWhoseNameHoldsAStarGetsExactlyItsOwnSeven) {
    auto dev = device("mediatek");
    const std::string q = "/sys/block/sd*x/queue/";
    // Creates the full set of seven, so that the odd name is the one thing that sets this queue
    // apart from a common one.
    for (const char* name : {"scheduler", "read_ahead_kb", "nr_requests", "iostats", "add_random", "rotational",
                             "rq_affinity"})
        dev.file(q + name, "0\n");
    auto result = runOn(dev, thorq({"--game"}));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.writesUnder("/sys/block/sd*x/"),
              (std::vector<std::string>{q + "scheduler=noop", q + "read_ahead_kb=1024", q + "nr_requests=256",
                                        q + "iostats=0", q + "add_random=0", q + "rotational=0", q + "rq_affinity=1"}));
    // The neighbour keeps its own count: a name expanded as a pattern could write here a second
    // time or not at all.
    EXPECT_EQ(result.writesUnder("/sys/block/sda/").size(), 7u);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
}

// Uses the set of device names rather than a list of forbidden paths, so a virtual device that
// slips through shows up by name.
TEST_F(CommonGroups, EmmcAndVirtualBlockDevicesArePassedOver) {
    auto result = runOn(device("unisoc"), thorq({"--efficiency"}));
    std::set<std::string> tuned;
    // The same cut after 11 characters: the slash that ends "mmcblk0" is at 18, which gives 18 -
    // 11 = 7 characters.
    for (const std::string& w : result.writesUnder("/sys/block/")) tuned.insert(w.substr(11, w.find('/', 11) - 11));
    // The boot partitions, loop, zram, ram, dm-, md and sr are not; the name
    // mmcblk0rpmb holds none of the excluded letter groups.
    EXPECT_EQ(tuned, (std::set<std::string>{"mmcblk0", "mmcblk0rpmb"}));
    // Ends in a slash after queue, so the writes of mmcblk0rpmb, which starts with the same
    // letters, stay out of the comparison.
    const std::string q = "/sys/block/mmcblk0/queue/";
    EXPECT_EQ(result.writesUnder(q),
              (std::vector<std::string>{q + "scheduler=deadline", q + "read_ahead_kb=256", q + "nr_requests=64",
                                        q + "iostats=1", q + "add_random=1", q + "rotational=1", q + "rq_affinity=0"}));
}

// "cmdq0" holds the letters md in its middle. The exclusion looks for them anywhere in a name, and
// this test holds it to that.
TEST_F(CommonGroups, NamesHoldingExcludedLettersByChanceArePassedOver) {
    auto result = runOn(device("qualcomm"), thorq({"--daytoday"}));
    EXPECT_TRUE(result.writesUnder("/sys/block/cmdq0/").empty());
    // The counterpart: sdb is still written, so the empty result above comes from the exclusion
    // and not from a group that did not run.
    EXPECT_EQ(result.writesUnder("/sys/block/sdb/queue/rotational"),
              (std::vector<std::string>{"/sys/block/sdb/queue/rotational=1"}));
}

// The missing first attribute must not end the queue.
TEST_F(CommonGroups, AQueueWithoutSchedulerStillGetsTheOtherSix) {
    auto result = runOn(device("generic"), thorq({"--daytoday"}));
    auto writes = result.writesUnder("/sys/block/vdb/");
    ASSERT_EQ(writes.size(), 6u);
    // read_ahead_kb comes second in the full sequence, so its place at the front shows that the
    // scheduler was skipped and the order kept.
    EXPECT_EQ(writes.front(), "/sys/block/vdb/queue/read_ahead_kb=512");
}

// The two virtual memory rows do not depend on a block device being found, so they must survive
// the loss of the whole directory.
TEST_F(CommonGroups, WithoutSysBlockOnlyTheTwoVmRowsAreWritten) {
    auto dev = device("mediatek").remove("/sys/block");
    auto result = runOn(dev, thorq({"--efficiency"}));
    // Without a closing slash the prefix also covers a write to the directory path itself.
    EXPECT_TRUE(result.writesUnder("/sys/block").empty());
    EXPECT_EQ(result.writesUnder("/proc/sys/vm/inode_readahead"),
              (std::vector<std::string>{"/proc/sys/vm/inode_readahead=16"}));
    EXPECT_EQ(result.writesUnder("/proc/sys/vm/swappiness"), (std::vector<std::string>{"/proc/sys/vm/swappiness=80"}));
}

TEST_F(CommonGroups, ASchedulerTheKernelLacksIsReportedAndTheQueueGoesOn) {
    // The kernel's lists have no cfq (gone since Linux 5.0): every real
    // queue refuses it, thorq prints one line each, in the order it lists
    // them, and writes the rest of the queue.
    auto options = thorq({"--daytoday"});
    // Asks for the directory's listing to be recorded with the run. The order of directory entries
    // is not fixed, so the expected lines are built from this recording and not from sorted names.
    options.listDirectories = {"/sys/block"};
    auto result = runOn(device("mediatek"), options);
    // A refused write is reported but does not fail the run.
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected;
    // Adds one line per sd disk in listing order; other names get none, as those devices are
    // passed over and so cannot refuse anything.
    for (const std::string& name : result.listings.at("/sys/block"))
        if (name.starts_with("sd")) expected += "Failed to write to /sys/block/" + name + "/queue/scheduler: Invalid argument\n";
    EXPECT_EQ(result.err, expected);
    // Guards the comparison above: were the listing empty, both sides would be empty and agree
    // without proving anything.
    EXPECT_EQ(lines(expected).size(), 6u) << "sda to sdf";
    EXPECT_EQ(result.after.read("/sys/block/sdc/queue/scheduler"), "[mq-deadline] kyber bfq none\n");
    // read_ahead_kb and rq_affinity are the second and the last attribute of a queue, so together
    // they show that the writing went on to the end after the refusal.
    EXPECT_EQ(result.after.read("/sys/block/sdc/queue/read_ahead_kb"), "512\n");
    EXPECT_EQ(result.after.read("/sys/block/sdc/queue/rq_affinity"), "1\n");
}

TEST_F(CommonGroups, DeadlineIsTakenAsMqDeadline) {
    // Starts from bfq, so that the brackets have to move. With mq-deadline already chosen, a write
    // that had no effect would look the same.
    auto dev = device("mediatek").file("/sys/block/sdc/queue/scheduler", "mq-deadline kyber [bfq] none\n");
    auto result = runOn(dev, thorq({"--efficiency"}));
    // Compared without the filter for scheduler refusals, because a refusal is just what must not
    // happen here.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.after.read("/sys/block/sdc/queue/scheduler"), "[mq-deadline] kyber bfq none\n");
}

// Checks the low memory killer's three rows by their writes, and the memory rows by their opens,
// which also show attempts on files that are missing or refuse to be opened.
TEST_F(CommonGroups, VirtualMemoryRowsAndTheLowMemoryKiller) {
    auto result = runOn(device("qualcomm"), thorq({"--efficiency"}));
    const std::string lmk = "/sys/module/lowmemorykiller/parameters/";
    EXPECT_EQ(result.writesUnder(lmk),
              (std::vector<std::string>{lmk + "enable_adaptive_lmk=1",
                                        lmk + "minfree=5120,7168,10240,12288,14336,16384", lmk + "adj=0,1,2,4,6,15"}));
    auto vm = writeOpens(result, "/proc/sys/vm/");
    // Starts at the first of the rows to be checked and leaves out what was opened below
    // /proc/sys/vm/ before it. If that row is absent, find returns end() and the vector is empty.
    std::vector<std::string> ramRows(std::find(vm.begin(), vm.end(), "/proc/sys/vm/vfs_cache_pressure"), vm.end());
    // Must stop the test when it fails: the next comparison steps 11 places past begin(), which is
    // undefined on a shorter vector.
    ASSERT_GE(ramRows.size(), 11u);
    EXPECT_EQ(
        std::vector<std::string>(ramRows.begin(), ramRows.begin() + 11),
        (std::vector<std::string>{
            "/proc/sys/vm/vfs_cache_pressure", "/proc/sys/vm/dirty_ratio", "/proc/sys/vm/dirty_background_ratio",
            "/proc/sys/vm/overcommit_memory", "/proc/sys/vm/overcommit_ratio", "/proc/sys/vm/min_free_kbytes",
            "/proc/sys/vm/oom_kill_allocating_task", "/proc/sys/vm/page-cluster", "/proc/sys/vm/dirty_expire_centisecs",
            "/proc/sys/vm/dirty_writeback_centisecs", "/proc/sys/vm/extra_free_kbytes"}));
    // The opens above show order alone; these two reads show that values arrive, from the middle
    // and from the end of the eleven.
    EXPECT_EQ(result.after.read("/proc/sys/vm/overcommit_ratio"), "60\n");
    EXPECT_EQ(result.after.read("/proc/sys/vm/extra_free_kbytes"), "10240\n");
}

// Looks at opens, since a failed attempt on a missing file would leave no write behind.
TEST_F(CommonGroups, WithoutTheLowMemoryKillerItsRowsAreNotEvenTried) {
    auto result = runOn(device("mediatek"), thorq({"--game"}));  // no lmk module, no extra_free_kbytes
    EXPECT_TRUE(writeOpens(result, "/sys/module/lowmemorykiller").empty());
    EXPECT_TRUE(writeOpens(result, "/proc/sys/vm/extra_free_kbytes").empty());
    // Shows that the rest of the memory rows did run, so the two empty lists above are a choice
    // and not a group that stopped early.
    EXPECT_EQ(result.after.read("/proc/sys/vm/min_free_kbytes"), "65536\n");
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "");
}

// The properties of the two groups, in table order.
const std::vector<std::string> dalvikNames{
    "dalvik.vm.heapstartsize",
    "dalvik.vm.heapgrowthlimit",
    "dalvik.vm.heapsize",
    "dalvik.vm.heaptargetutilization",
    "dalvik.vm.heapminfree",
    "dalvik.vm.heapmaxfree",
    "dalvik.vm.image-dex2oat-Xms",
    "dalvik.vm.image-dex2oat-Xmx",
    "dalvik.vm.dex2oat-Xms",
    "dalvik.vm.dex2oat-Xmx",
    "dalvik.vm.dex2oat-max-image-block-size",
    "dalvik.vm.systemuicompilerfilter",
    "dalvik.vm.systemservercompilerfilter",
    "pm.dexopt.bg-dexopt",
    "pm.dexopt.install",
    "pm.dexopt.shared",
    "dalvik.vm.dex2oat-minidebuginfo",
    "dalvik.vm.minidebuginfo",
    "dalvik.vm.usejit",
    "dalvik.vm.checkjni",
    "dalvik.vm.jitmaxsize",
    "dalvik.vm.foreground-heap-growth-multiplier",
    "dalvik.vm.gctype",
    "debug.renderthread.priority",
};
// These 23 names follow the 24 runtime names in one stream of commands. Whoever adds or removes a
// property in either table must also change the split at 24 and the total of 47 in the test below.
const std::vector<std::string> graphicsNames{
    "persist.sys.game.reduce_frame_drops",
    "persist.sys.game.performance",
    "persist.sys.game.optimize_memory",
    "debug.sf.latch_unsignaled",
    "debug.sf.disable_backpressure",
    "debug.hwui.texture_cache_size",
    "debug.hwui.layer_cache_size",
    "debug.hwui.path_cache_size",
    "debug.hwui.fbo_cache_size",
    "debug.hwui.drop_shadow_cache_size",
    "debug.hwui.buffer_cache_size",
    "debug.hwui.patch_cache_size",
    "debug.hwui.shape_cache_size",
    "hwui.render_dirty_regions",
    "hwui.force_dark",
    "debug.hwui.r_buffer_cache_size",
    "debug.hwui.text_small_cache_width",
    "debug.hwui.text_small_cache_height",
    "debug.hwui.text_large_cache_width",
    "debug.hwui.text_large_cache_height",
    "debug.hwui.use_partial_updates",
    "debug.hwui.disable_vsync",
    "debug.hwui.profile_gpu_rendering",
};

// "setprop NAME VALUE" -> NAME
std::vector<std::string> propertyNames(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    // "setprop " is 8 characters long. For "setprop hwui.force_dark true" the next space is at 23,
    // so 23 - 8 = 15 characters are taken: "hwui.force_dark". The caller has to pass setprop lines
    // only; nothing here checks the first word.
    for (const std::string& c : commands) out.push_back(c.substr(8, c.find(' ', 8) - 8));
    return out;
}

// The full commands expected of one profile. The ends of the runtime group and the start of the
// graphics group are pinned by position, the samples just by presence. The last graphics command
// has no field because it is the same for the three profiles.
struct PropertyCase {
    const char* option;
    const char* firstDalvik;
    const char* lastDalvik;
    // Whole command lines, compared for equality, so a sample fixes the name and the value
    // together.
    std::vector<std::string> dalvikSamples;
    const char* firstGraphics;
    std::vector<std::string> graphicsSamples;
};
void PrintTo(const PropertyCase& row, std::ostream* os) { *os << row.option; }

class PropertyGroups : public SandboxParamTest<PropertyCase> {};

// Names and order are the same in the three profiles and come from the two tables; values differ
// and come from the row.
TEST_P(PropertyGroups, IssueTheirCommandLinesInTableOrder) {
    const PropertyCase& c = GetParam();
    auto result = runOn(device("bare"), thorq({c.option}));
    // Keeps the setprop lines, so that other shell lines of the run do not shift the positions
    // counted below.
    auto commands = only(result.commands(), [](const std::string& line) { return line.starts_with("setprop "); });
    // Must stop the test when it fails: the split below steps 24 places past begin().
    ASSERT_EQ(commands.size(), 47u) << "24 runtime and 23 graphics properties";
    std::vector<std::string> dalvik(commands.begin(), commands.begin() + 24);
    std::vector<std::string> graphics(commands.begin() + 24, commands.end());
    EXPECT_EQ(propertyNames(dalvik), dalvikNames);
    EXPECT_EQ(propertyNames(graphics), graphicsNames);
    // The loop's c hides the row of the same name inside the loop; after it, c is the row again.
    // Two spaces per line mean that neither name nor value holds one, so the line splits into
    // exactly three words.
    for (const std::string& c : commands)
        EXPECT_EQ(std::count(c.begin(), c.end(), ' '), 2) << "setprop NAME VALUE: " << c;
    EXPECT_EQ(dalvik.front(), c.firstDalvik);
    EXPECT_EQ(dalvik.back(), c.lastDalvik);
    for (const std::string& sample : c.dalvikSamples) {
        EXPECT_NE(std::find(dalvik.begin(), dalvik.end(), sample), dalvik.end()) << sample;
    }
    EXPECT_EQ(graphics.front(), c.firstGraphics);
    EXPECT_EQ(graphics.back(), "setprop debug.hwui.profile_gpu_rendering false");
    for (const std::string& sample : c.graphicsSamples) {
        EXPECT_NE(std::find(graphics.begin(), graphics.end(), sample), graphics.end()) << sample;
    }
    // The stand-in setprop received each name and value as two plain words.
    EXPECT_EQ(result.after.properties.at("dalvik.vm.gctype"), "precise");
    // Checked for every row, so the image block size must be the same in the three profiles.
    EXPECT_EQ(result.after.properties.at("dalvik.vm.dex2oat-max-image-block-size"), "524288");
}

// The test names are the options without their two dashes, hence the + 2 on the pointer: "--game"
// gives "game".
INSTANTIATE_TEST_SUITE_P(
    Profiles, PropertyGroups,
    testing::Values(
        PropertyCase{
            "--game",
            "setprop dalvik.vm.heapstartsize 24m",
            "setprop debug.renderthread.priority high",
            {"setprop dalvik.vm.usejit false", "setprop dalvik.vm.heaptargetutilization 0.8"},
            "setprop persist.sys.game.reduce_frame_drops true",
            {"setprop debug.hwui.text_small_cache_width 2048", "setprop debug.hwui.text_small_cache_height 2048",
             "setprop debug.hwui.text_large_cache_width 3072", "setprop debug.hwui.text_large_cache_height 3072"}},
        PropertyCase{"--daytoday",
                     "setprop dalvik.vm.heapstartsize 12m",
                     "setprop debug.renderthread.priority normal",
                     {"setprop pm.dexopt.bg-dexopt speed", "setprop pm.dexopt.shared speed",
                      "setprop pm.dexopt.install speed-profile", "setprop dalvik.vm.heapminfree 512k"},
                     "setprop persist.sys.game.reduce_frame_drops false",
                     {"setprop hwui.force_dark true", "setprop hwui.render_dirty_regions true",
                      "setprop persist.sys.game.optimize_memory true"}},
        PropertyCase{"--efficiency",
                     "setprop dalvik.vm.heapstartsize 8m",
                     "setprop debug.renderthread.priority normal",
                     {"setprop dalvik.vm.dex2oat-minidebuginfo true", "setprop dalvik.vm.minidebuginfo true",
                      "setprop dalvik.vm.checkjni true", "setprop dalvik.vm.gctype precise"},
                     "setprop persist.sys.game.reduce_frame_drops false",
                     {"setprop debug.sf.latch_unsignaled 0", "setprop debug.sf.disable_backpressure 0",
                      "setprop debug.hwui.disable_vsync true"}}),
    [](const auto& info) { return std::string(info.param.option + 2); });

// Each zone gets a trip point and a mode, and the two message files come after the last zone.
TEST_F(CommonGroups, ThermalZonesInListingOrderThenTheMessagePair) {
    auto result = runOn(device("qualcomm"), thorq({"--efficiency"}));
    auto writes = result.writesUnder("/sys/class/thermal/");
    // 13 zones with two writes make 26, less the missing trip point 25, and the pair makes 27. The
    // assertion also protects the indexing from the end below.
    ASSERT_EQ(writes.size(), 13u * 2 - 1 + 2) << "thirteen zones, one without a trip point, then the pair";
    std::set<std::string> zones;
    // Stops before the final pair: with 27 writes i runs from 0 to 24. Adding 2 on the left avoids
    // size() - 2, which would wrap round on a short vector because the type is unsigned.
    for (std::size_t i = 0; i + 2 < writes.size(); ++i) {
        EXPECT_TRUE(writes[i].ends_with("/trip_point_0_temp=700000") || writes[i].ends_with("/mode=enabled"))
            << writes[i];
        // Cuts at the last slash, so ".../thermal_zone3/mode=enabled" becomes ".../thermal_zone3"
        // and both writes of a zone fall on one entry. This works because the values written here
        // hold no slash.
        zones.insert(writes[i].substr(0, writes[i].rfind('/')));
    }
    EXPECT_EQ(zones.size(), 13u);
    EXPECT_EQ(writes[writes.size() - 2], "/sys/class/thermal/thermal_message/sconfig=efficient");
    EXPECT_EQ(writes.back(), "/sys/class/thermal/thermal_message/therm_mode=efficient");
    // Zone 3 is the one without a trip point; it must still be given its mode.
    EXPECT_EQ(result.writesUnder("/sys/class/thermal/thermal_zone3/"),
              (std::vector<std::string>{"/sys/class/thermal/thermal_zone3/mode=enabled"}));
    // Cooling devices sit in the same directory as the zones, so picking entries by their
    // directory alone would reach them.
    EXPECT_TRUE(result.writesUnder("/sys/class/thermal/cooling_device").empty());
}

TEST_F(CommonGroups, ThermalZonesAreTakenInTheDirectorysOwnOrder) {
    auto options = thorq({"--game"});
    // Records the order in which the directory gave its entries; zone numbers need not come in
    // numeric order.
    options.listDirectories = {"/sys/class/thermal"};
    auto result = runOn(device("mediatek"), options);
    std::vector<std::string> order;
    for (const std::string& w : result.writesUnder("/sys/class/thermal/thermal_zone")) {
        // "/sys/class/thermal/" is 19 characters long. In
        // "/sys/class/thermal/thermal_zone10/mode=disabled" the last slash is at 33, so 33 - 19 =
        // 14 characters remain: "thermal_zone10".
        std::string zone = w.substr(19, w.rfind('/') - 19);
        // Folds neighbouring writes to one zone into one entry. A zone that is left and visited
        // again appears twice and fails the comparison, which a set would hide.
        if (order.empty() || order.back() != zone) order.push_back(zone);
    }
    // The listing also holds entries that are not zones; they are dropped so that the two lists
    // can be compared item by item.
    auto listed = only(result.listings.at("/sys/class/thermal"),
                       [](const std::string& name) { return name.find("thermal_zone") != std::string::npos; });
    EXPECT_EQ(order, listed);
    // Keeps two empty lists from passing as equal.
    EXPECT_EQ(order.size(), 13u);
    // A zone with a two-digit number, with the trip point written before the mode.
    EXPECT_EQ(result.writesUnder("/sys/class/thermal/thermal_zone10/"),
              (std::vector<std::string>{"/sys/class/thermal/thermal_zone10/trip_point_0_temp=999999",
                                        "/sys/class/thermal/thermal_zone10/mode=disabled"}));
}

// The message pair is written together or not at all: one file without its partner gets nothing.
// The prefix covers both names.
TEST_F(CommonGroups, OnlySconfigWithoutThermModeWritesNeither) {
    auto result = runOn(device("unisoc"), thorq({"--game"}));
    EXPECT_TRUE(result.writesUnder("/sys/class/thermal/thermal_message").empty());
}

TEST_F(CommonGroups, AMissingThermalRootWritesNothingAtAll) {
    auto dev = device("qualcomm").remove("/sys/class/thermal");
    auto result = runOn(dev, thorq({"--game"}));
    // Checks opens rather than writes, so even a failed attempt on the message pair, whose paths
    // do not come from a listing, would be caught.
    EXPECT_TRUE(writeOpens(result, "/sys/class/thermal").empty());
}

// Bare names, in the order they are opened; the test puts /proc/sys/kernel/ in front.
const std::vector<std::string> schedulerTargets{"sched_child_runs_first",
                                                "sched_migration_cost_ns",
                                                "sched_latency_ns",
                                                "sched_wakeup_granularity_ns",
                                                "sched_tunable_scaling",
                                                "sched_rt_runtime_us",
                                                "sched_nr_migrate",
                                                "sched_min_granularity_ns",
                                                "sched_autogroup_enabled",
                                                "sched_cfs_bandwidth_slice_us",
                                                "sched_min_task_util_for_colocation",
                                                "sched_min_task_util_for_boost"};
// Full paths, because the first one lies outside /proc/sys/kernel/. They follow the scheduler's
// twelve without a gap.
const std::vector<std::string> kernelTargets{"/sys/module/workqueue/parameters/power_efficient",
                                             "/proc/sys/kernel/perf_cpu_time_max_percent",
                                             "/proc/sys/kernel/sched_energy_aware",
                                             "/proc/sys/kernel/printk",
                                             "/proc/sys/kernel/random/read_wakeup_threshold",
                                             "/proc/sys/kernel/random/write_wakeup_threshold",
                                             "/proc/sys/kernel/sched_compat_yield",
                                             "/proc/sys/kernel/threads-max",
                                             "/proc/sys/kernel/pid_max",
                                             "/proc/sys/kernel/msgmni",
                                             "/proc/sys/kernel/shmmni",
                                             "/proc/sys/kernel/shmall",
                                             "/proc/sys/kernel/shmmax"};

// The parameter is the option itself, a plain C string.
class LimitGroups : public SandboxParamTest<const char*> {};

// Compares attempts, not writes: this kernel lacks some of the targets, and the order of the whole
// table shows even where a file is missing.
TEST_P(LimitGroups, SchedulerTwelveAndKernelThirteenTargetsInOrder) {
    auto result = runOn(device("generic"), thorq({GetParam()}));
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "") << "missing vendor extensions are passed over silently";
    std::vector<std::string> opens;
    for (const Effect& open : result.toolEffects(Effect::Kind::Open)) {
        // Reading a value first would otherwise put its path into the list twice.
        if (!open.flags.starts_with("O_WRONLY")) continue;
        // Two conditions joined by "or" keep a path to one entry even when it meets both, as
        // sched_energy_aware does. The sched_ prefix makes the check strict on that side: a
        // scheduler file that is opened but listed in neither table ends up in opens and fails the
        // test.
        if (std::find(kernelTargets.begin(), kernelTargets.end(), open.path) != kernelTargets.end() ||
            open.path.starts_with("/proc/sys/kernel/sched_")) {
            opens.push_back(open.path);
        }
    }
    std::vector<std::string> expected;
    // Scheduler group first, then the kernel group, as one sequence; swapping the groups fails the
    // test even if each keeps its own order.
    for (const std::string& name : schedulerTargets) expected.push_back("/proc/sys/kernel/" + name);
    expected.insert(expected.end(), kernelTargets.begin(), kernelTargets.end());
    EXPECT_EQ(opens, expected);
}

// ValuesIn copies the array of options, so a profile added there is tested here without further
// change.
INSTANTIATE_TEST_SUITE_P(Profiles, LimitGroups, testing::ValuesIn(profiles),
                         [](const auto& info) { return std::string(info.param + 2); });

// Samples values that differ between profiles, and files that react differently to being written.
TEST_F(CommonGroups, LimitValuesOfEachProfile) {
    // Adds a file so that its write can be seen. The starting value 9 is neither 0 nor 1, the two
    // values expected below.
    auto dev = device("generic").file("/proc/sys/kernel/sched_compat_yield", "9\n");
    auto game = runOn(dev, thorq({"--game"}));
    EXPECT_EQ(game.writesUnder("/proc/sys/kernel/sched_rt_runtime_us"),
              (std::vector<std::string>{"/proc/sys/kernel/sched_rt_runtime_us=-1"}));
    // The four numbers go out as one write with single spaces, not as four.
    EXPECT_EQ(game.writesUnder("/proc/sys/kernel/printk"),
              (std::vector<std::string>{"/proc/sys/kernel/printk=4 4 1 7"}));
    auto day = runOn(dev, thorq({"--daytoday"}));
    EXPECT_EQ(day.writesUnder("/proc/sys/kernel/printk"),
              (std::vector<std::string>{"/proc/sys/kernel/printk=5 4 1 7"}));
    EXPECT_EQ(day.writesUnder("/proc/sys/kernel/pid_max"),
              (std::vector<std::string>{"/proc/sys/kernel/pid_max=32768"}));
    // Walks over pointers, so that the address tells which run it is.
    for (const auto* result : {&game, &day}) {
        // Game switches both scheduler files off with 0, day-to-day switches them on with 1.
        std::string expected = result == &game ? "0" : "1";
        // power_efficient has no store (mode 0444): the kernel refuses the
        // open, which thorq passes over silently, and it keeps its value.
        EXPECT_EQ(writeOpens(*result, "/sys/module/workqueue/parameters/power_efficient"),
                  (std::vector<std::string>{"/sys/module/workqueue/parameters/power_efficient"}));
        EXPECT_TRUE(result->writesUnder("/sys/module/workqueue/parameters/power_efficient").empty());
        EXPECT_EQ(result->after.read("/sys/module/workqueue/parameters/power_efficient"), "Y\n");
        EXPECT_EQ(result->writesUnder("/proc/sys/kernel/sched_energy_aware"),
                  (std::vector<std::string>{"/proc/sys/kernel/sched_energy_aware=" + expected}));
        EXPECT_EQ(result->writesUnder("/proc/sys/kernel/sched_compat_yield"),
                  (std::vector<std::string>{"/proc/sys/kernel/sched_compat_yield=" + expected}));
    }
    // sched_migration_cost_ns is in debugfs since Linux 5.13; this one is of an older kernel.
    auto efficiency = runOn(dev.file("/proc/sys/kernel/sched_migration_cost_ns", "500000\n"), thorq({"--efficiency"}));
    EXPECT_EQ(efficiency.writesUnder("/proc/sys/kernel/shmmax"),
              (std::vector<std::string>{"/proc/sys/kernel/shmmax=67108864"}));
    // The file started at 500000, so 4000000 is the profile's own value and not one left standing.
    EXPECT_EQ(efficiency.writesUnder("/proc/sys/kernel/sched_migration_cost_ns"),
              (std::vector<std::string>{"/proc/sys/kernel/sched_migration_cost_ns=4000000"}));
}

TEST_F(CommonGroups, AnOutOfRangeValueIsReportedAndTheGroupGoesOn) {
    auto options = thorq({"--game"});
    // Makes the write to this one file fail with EINVAL, as a kernel does with a number outside
    // its range.
    options.faults = {Fault{Fault::Kind::WriteError, "/proc/sys/kernel/sched_nr_migrate", "EINVAL"}};
    // A kernel before 5.13, which still has the scheduler's latency tunables here.
    auto result = runOn(device("mediatek"), options);
    // "Invalid argument" is the system's text for EINVAL. One line is expected, so no later target
    // may complain because of this failure.
    EXPECT_EQ(errWithoutSchedulerRefusals(result), "Failed to write to /proc/sys/kernel/sched_nr_migrate: Invalid argument\n");
    // sched_min_granularity_ns is the very next target of the same group, and shmmni belongs to
    // the kernel group after it: neither is held up by the refused write.
    EXPECT_EQ(result.after.read("/proc/sys/kernel/sched_min_granularity_ns"), "750000\n");
    EXPECT_EQ(result.after.read("/proc/sys/kernel/shmmni"), "2048\n");
}

}  // namespace
}  // namespace e2e
