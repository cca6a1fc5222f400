// The preview (tools/demo) and its --after file report what the phone would
// show after the run, not what a naive replay of the writes would give.
#include "run_tool.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

const std::string serviceDir = "/data/adb/service.d/";
const std::string touchScript = serviceDir + ".touch.sh";
// Traced, the tool is pid 1 of its own pid namespace: this is its temporary file.
const std::string touchTemporary = touchScript + ".tmp.1";

struct Preview {
    std::string out;        // what the preview printed
    sandbox::Device after;  // its --after file, read back
};

class PreviewTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        char name[] = "/tmp/thornquarry-preview.XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

    // Runs `program` (the preview or compare, as tools/demo and tools/compare
    // do) with `arguments`; what it printed on standard output, and its status.
    static std::pair<std::string, int> runProgram(const std::string& program, const std::string& arguments) {
        std::string command = program;
        if (!std::string(toolEmulator()).empty()) command += " --emulator " + std::string(toolEmulator());
        command += " " + arguments;
        std::string out;
        int status = -1;
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
            int waited = pclose(pipe);
            status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
        }
        return {out, status};
    }

    // Runs the preview program, as tools/demo does, on `dev` with kov `option`.
    Preview previewKov(const sandbox::Device& dev, const std::string& option) {
        return previewTool(dev, toolBinary("kov"), option);
    }

    Preview previewTool(const sandbox::Device& dev, const std::string& binary, const std::string& option) {
        std::string description = dir_ + "/device.dev", after = dir_ + "/after.dev";
        std::ofstream(description, std::ios::binary) << sandbox::formatDevice(dev);
        auto [out, status] =
            runProgram(PREVIEW_BINARY, "--after " + after + " " + description + " " + binary + " " + option);
        EXPECT_EQ(status, 0) << out;
        return Preview{out, sandbox::loadDevice(after)};
    }

    // The lines of the preview's "Left changed on the device" section.
    static std::vector<std::string> leftChanged(const std::string& out) {
        std::vector<std::string> section;
        bool in = false;
        for (const std::string& line : lines(out)) {
            if (line == "Left changed on the device:") {
                in = true;
            } else if (in && line.empty()) {
                break;
            } else if (in) {
                section.push_back(line.substr(2));
            }
        }
        return section;
    }

    static bool mentions(const std::vector<std::string>& lines, const std::string& path) {
        return std::any_of(lines.begin(), lines.end(),
                           [&path](const std::string& l) { return l.starts_with(path + ":"); });
    }

    std::string dir_;
};

const std::string touchScriptText =
    "#!/system/bin/sh\n[ -f /data/adb/modules/thornquarry/disable ] && exit 0\n"
    "while [ \"$(getprop sys.boot_completed)\" != \"1\" ]; do\n    sleep 2\ndone\n"
    "/data/Thornquarry/kov -touch\n";

// The text a line of "Left changed" refers to ("PATH: ... -> 6 lines, written
// in step 7"), as step 7 shows it, one line per line below its value.
std::string textOfItsStep(const std::string& out, const std::vector<std::string>& changed, const std::string& start) {
    auto line =
        std::find_if(changed.begin(), changed.end(), [&](const std::string& l) { return l.starts_with(start); });
    if (line == changed.end()) return "<no line " + start + ">";
    auto at = line->find(" lines, written in step ");
    if (at == std::string::npos) return "<no step in " + *line + ">";
    std::string step = line->substr(at + 24);
    std::vector<std::string> all = lines(out);
    auto write = std::find_if(all.begin(), all.end(),
                              [&](const std::string& l) { return l.starts_with("  " + step + ". write "); });
    if (write == all.end() || ++write == all.end()) return "<no step " + step + ">";
    std::string text;
    for (++write; write != all.end() && write->starts_with("         "); ++write) text += write->substr(9) + "\n";
    return text;
}

TEST_F(PreviewTest, ALinkRenamedOverIsReplacedAndItsTargetKeepsItsBytes) {
    // Both the script's name and this run's temporary name are links to the
    // user's own file: the tool removes the one and renames over the other.
    auto dev = device("qualcomm")
                   .file("/data/adb/keep.sh", "#!/system/bin/sh\n# mine\n", 0755)
                   .link(touchScript, "../keep.sh")
                   .link(touchTemporary, "../keep.sh");
    Preview preview = previewKov(dev, "-touch");
    EXPECT_EQ(preview.after.read("/data/adb/keep.sh"), "#!/system/bin/sh\n# mine\n");
    ASSERT_NE(preview.after.find(touchScript), nullptr);
    EXPECT_EQ(preview.after.find(touchScript)->type, sandbox::NodeType::File);
    EXPECT_EQ(preview.after.find(touchTemporary), nullptr);
    auto changed = leftChanged(preview.out);
    EXPECT_FALSE(mentions(changed, "/data/adb/keep.sh")) << preview.out;
    EXPECT_EQ(textOfItsStep(preview.out, changed, touchScript + ": -> ../keep.sh -> 6 lines, written in step "),
              touchScriptText)
        << preview.out;
    EXPECT_NE(preview.out.find(". write " + touchTemporary + "\n       (new file) -> "), std::string::npos)
        << preview.out;
}

TEST_F(PreviewTest, ATemporaryFileRenamedAwayIsGone) {
    // Left by a run of an earlier boot under the same pid: removed, then
    // created again, written and renamed into place.
    auto dev = device("qualcomm").file(touchTemporary, "cut short", 0600);
    Preview preview = previewKov(dev, "-touch");
    EXPECT_EQ(preview.after.find(touchTemporary), nullptr);
    EXPECT_EQ(preview.after.find(touchScript)->mode, 0755u);
    auto changed = leftChanged(preview.out);
    EXPECT_NE(std::find(changed.begin(), changed.end(), touchTemporary + ": \"cut short\" -> (absent)"), changed.end())
        << preview.out;
    EXPECT_EQ(textOfItsStep(preview.out, changed, touchScript + ": (absent) -> 6 lines, written in step "),
              touchScriptText)
        << preview.out;
}

TEST_F(PreviewTest, AWriteTheKernelRefusesIsShownRefused) {
    // The scheduler list has no noop; power_efficient has no store.
    const std::string scheduler = "/sys/block/sda/queue/scheduler";
    const std::string efficient = "/sys/module/workqueue/parameters/power_efficient";
    auto dev = device("mediatek").file(scheduler, "[mq-deadline] kyber bfq none\n").file(efficient, "Y\n", 0444);
    dev.kinds.clear();
    description::parseKindLine("list " + scheduler + " deadline=mq-deadline", dev.kinds);
    description::parseKindLine("readonly " + efficient, dev.kinds);
    Preview preview = previewTool(dev, toolBinary("thorq"), "--game");
    EXPECT_NE(preview.out.find(". write " + scheduler +
                               "\n       \"[mq-deadline] kyber bfq none\\n\" -> \"noop\"  refused: EINVAL"),
              std::string::npos)
        << preview.out;
    EXPECT_NE(preview.out.find(". write " + efficient + "\n       refused at open: EACCES"), std::string::npos)
        << preview.out;
    EXPECT_NE(preview.out.find("Failed to write to " + scheduler + ": Invalid argument"), std::string::npos)
        << "thorq's own line for the refusal";
    EXPECT_FALSE(mentions(leftChanged(preview.out), scheduler)) << preview.out;
    EXPECT_FALSE(mentions(leftChanged(preview.out), efficient)) << preview.out;
    EXPECT_EQ(preview.after.read(scheduler), "[mq-deadline] kyber bfq none\n");
    EXPECT_EQ(preview.after.read(efficient), "Y\n");
}

TEST_F(PreviewTest, AValueWrittenAgainWithItsLineFeedIsUnchanged) {
    // The input loop writes "1\n" through the shell into an attribute that holds it already.
    const std::string attribute = "/sys/devices/virtual/input/input2/suppress_noise";
    auto dev = device("qualcomm").file(attribute, "1\n");
    Preview preview = previewKov(dev, "-touch");
    EXPECT_NE(preview.out.find(". write /sys/class/input/event2/device/suppress_noise\n       \"1\\n\" -> \"1\\n\""),
              std::string::npos)
        << "the write itself is reported: " << preview.out;
    EXPECT_FALSE(mentions(leftChanged(preview.out), attribute)) << preview.out;
    EXPECT_EQ(preview.after.read(attribute), "1\n");
    EXPECT_TRUE(mentions(leftChanged(preview.out), "/sys/devices/virtual/input/input2/noise_suppression"))
        << "a value that did change is still listed";
}

TEST_F(PreviewTest, ExitsWithTheToolsStatus) {
    auto [out, status] =
        runProgram(PREVIEW_BINARY, std::string(DEVICES_DIR) + "/mediatek.dev " + toolBinary("thorq") + " --gaem");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Usage: thorq"), std::string::npos) << out;
    EXPECT_EQ(runProgram(PREVIEW_BINARY, std::string(DEVICES_DIR) + "/mediatek.dev " + toolBinary("thorq") + " --game")
                  .second,
              0);
}

// tools/demo DEVICE quarry ...: the tools beside quarry, their effects shown
// in order, and the after-state without the binaries.
TEST_F(PreviewTest, PreviewsQuarryWithTheToolsBesideIt) {
    std::string tools = std::filesystem::path(toolBinary("thorq")).parent_path().string();
    std::string after = dir_ + "/after.dev";
    auto [out, status] =
        runProgram(PREVIEW_BINARY, "--tools " + tools + " --after " + after + " " + std::string(DEVICES_DIR) +
                                       "/mediatek.dev " + toolBinary("quarry") + " use game");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Run:    /data/Thornquarry/quarry use game\n"), std::string::npos) << out;
    EXPECT_NE(out.find("write /sys/block/sde/queue/scheduler"), std::string::npos) << "thorq's writes are shown";
    EXPECT_NE(out.find("quarry: game applied and kept"), std::string::npos) << out;
    sandbox::Device left = sandbox::loadDevice(after);
    EXPECT_EQ(left.read("/data/Thornquarry/.conf/quarry"), "profile=game\n");
    EXPECT_EQ(left.find("/data/Thornquarry/thorq"), nullptr) << "the binaries stay out of the after-state";
}

TEST_F(PreviewTest, CompareSaysWhenTheToolItselfFailedAndExitsWithItsStatus) {
    std::string phone = std::string(DEVICES_DIR) + "/mediatek.dev";
    auto [out, status] = runProgram(COMPARE_BINARY, phone + " " + phone + " " + toolBinary("thorq") + " --gaem");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("\nThe tool itself failed: thorq --gaem exited with status 1 in the simulation"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  Usage: thorq"), std::string::npos) << "what the tool printed: " << out;
    auto [fine, fineStatus] = runProgram(COMPARE_BINARY, phone + " " + phone + " " + toolBinary("kov") + " -touch");
    EXPECT_EQ(fineStatus, 0) << fine;
    EXPECT_EQ(fine.find("failed"), std::string::npos) << fine;
}

TEST_F(PreviewTest, AnEmptyDescriptionIsNoPhone) {
    // What a failed adb command leaves behind.
    std::string empty = dir_ + "/before.dev";
    std::ofstream(empty, std::ios::binary) << "";
    auto [out, status] =
        runProgram(PREVIEW_BINARY + std::string(" 2>&1"), empty + " " + toolBinary("thorq") + " --game");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "preview: " + empty + ": empty, not a device description\n") << out;
}

// A description that cannot be read is named as the user gave it, with the
// reason, by the preview and by compare (whose BEFORE or AFTER it may be).
struct BadDescription {
    const char* name;
    std::string program;                                        // PREVIEW_BINARY or COMPARE_BINARY
    std::string path;                                           // relative to the test's directory, as typed there
    std::string content;                                        // written to `path` unless `kind` says otherwise
    enum { File, Missing, Directory, Unreadable } kind = File;  // Unreadable: a root-only file, read as nobody
    std::string reason;                                         // what follows PATH
};
void PrintTo(const BadDescription& row, std::ostream* os) { *os << row.name; }

class UnreadableDescription : public PreviewTest, public testing::WithParamInterface<BadDescription> {};

TEST_P(UnreadableDescription, IsNamedAsGivenWithTheReason) {
    const BadDescription& c = GetParam();
    std::string full = dir_ + "/" + c.path;
    if (c.kind == BadDescription::File) std::ofstream(full, std::ios::binary) << c.content;
    if (c.kind == BadDescription::Directory) std::filesystem::create_directory(full);
    std::string as;
    if (c.kind == BadDescription::Unreadable) {
        std::ofstream(full, std::ios::binary) << "end 0\n";
        chmod(full.c_str(), 0600);
        chmod(dir_.c_str(), 0755);
        as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    std::string phone = std::string(DEVICES_DIR) + "/mediatek.dev";
    bool isCompare = c.program == COMPARE_BINARY;
    // compare's AFTER is the bad one, so BEFORE was read first and passed.
    std::string arguments = (isCompare ? phone + " " : std::string()) + c.path + " " + toolBinary("thorq") + " --game";
    auto [out, status] = runProgram("cd " + dir_ + " && " + as + c.program + " 2>&1", arguments);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, std::string(isCompare ? "compare: " : "preview: ") + c.path + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UnreadableDescription,
    testing::Values(
        BadDescription{"preview_missing", PREVIEW_BINARY, "phone.dev", "", BadDescription::Missing, ": no such file"},
        BadDescription{"preview_missing_below", PREVIEW_BINARY, "captures/phone.dev", "", BadDescription::Missing,
                       ": no such file"},
        BadDescription{"preview_directory", PREVIEW_BINARY, "phone.dev", "", BadDescription::Directory,
                       ": a directory, not a device description"},
        BadDescription{"preview_empty", PREVIEW_BINARY, "phone.dev", "", BadDescription::File,
                       ": empty, not a device description"},
        BadDescription{"preview_bad_line", PREVIEW_BINARY, "phone.dev", "prop a b\nbogus line\n", BadDescription::File,
                       ":2: unknown entry 'bogus'"},
        BadDescription{"preview_unreadable", PREVIEW_BINARY, "phone.dev", "", BadDescription::Unreadable,
                       ": cannot be read (Permission denied)"},
        BadDescription{"compare_missing", COMPARE_BINARY, "after.dev", "", BadDescription::Missing, ": no such file"},
        BadDescription{"compare_empty", COMPARE_BINARY, "after.dev", "", BadDescription::File,
                       ": empty, not a device description"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, TheSavedStateIsShownOneEntryPerLine) {
    auto [out, status] =
        runProgram(PREVIEW_BINARY, std::string(DEVICES_DIR) + "/qualcomm.dev " + toolBinary("restore") + " --save");
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> all = lines(out);
    auto saved = std::find_if(all.begin(), all.end(), [](const std::string& l) {
        return l.starts_with("  /data/Thornquarry/saved.dev: (absent) -> ") && l.ends_with(" lines:");
    });
    ASSERT_NE(saved, all.end()) << out;
    EXPECT_EQ(*++saved, "      # saved by restore --save");
    auto end = std::find_if(saved, all.end(), [](const std::string& l) { return l.starts_with("      end "); });
    ASSERT_NE(end, all.end()) << out;
    EXPECT_NE(std::find(saved, end, "      prop dalvik.vm.checkjni "), end)
        << "an unset property, as the file holds it";
    EXPECT_TRUE(std::all_of(saved, end, [](const std::string& l) {
        return l.starts_with("      ") && l.find("\\nprop ") == std::string::npos;
    })) << "each entry on a line of its own";
}

TEST_F(PreviewTest, AConfiguredRefreshRateIsLocked) {
    auto [out, status] =
        runProgram(PREVIEW_BINARY, std::string(DEVICES_DIR) + "/unisoc.dev " + toolBinary("kov") + " -lockfps");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("\u2713 FPS berhasil dikunci ke 90Hz (maksimum)."), std::string::npos) << out;
    EXPECT_NE(out.find("  setting system/peak_refresh_rate: \"90\"\n"), std::string::npos) << out;
}

// The documented undo on a simulated phone, each step's --after file the next
// one's device: save, tune, put back, and nothing differs.
TEST_F(PreviewTest, AWholeUndoThroughAfterFiles) {
    std::string saved = dir_ + "/saved.dev", tuned = dir_ + "/tuned.dev", back = dir_ + "/back.dev";
    auto step = [this](const std::string& after, const std::string& device, const std::string& tool) {
        auto [out, status] =
            runProgram(PREVIEW_BINARY, (after.empty() ? "" : "--after " + after + " ") + device + " " + tool);
        EXPECT_EQ(status, 0) << tool << ": " << out;
        return out;
    };
    step(saved, std::string(DEVICES_DIR) + "/qualcomm.dev", std::string(toolBinary("restore")) + " --save");
    step(tuned, saved, std::string(toolBinary("thorq")) + " --game");
    step(back, tuned, std::string(toolBinary("restore")) + " /data/Thornquarry/saved.dev");
    std::string check = step("", back, std::string(toolBinary("restore")) + " --check");
    EXPECT_NE(check.find("\n  0 differ, 0 refused"), std::string::npos) << check;
    // The tools ran from /data/Thornquarry, as on a phone; their binaries are
    // the sandbox's, not the phone's.
    for (const std::string& file : {saved, tuned, back}) {
        sandbox::Device after = sandbox::loadDevice(file);
        EXPECT_EQ(after.find("/data/Thornquarry/restore"), nullptr) << file;
        EXPECT_EQ(after.find("/data/Thornquarry/thorq"), nullptr) << file;
        EXPECT_NE(after.find("/data/Thornquarry/saved.dev"), nullptr) << file;
    }
}

}  // namespace
}  // namespace e2e
