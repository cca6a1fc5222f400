// The preview (tools/demo) and its --after file report what the phone would
// show after the run, not what a naive replay of the writes would give.
#include "run_tool.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

    // Runs the preview program, as tools/demo does, on `dev` with kov `option`.
    Preview previewKov(const sandbox::Device& dev, const std::string& option) {
        return previewTool(dev, KOV_BINARY, option);
    }

    Preview previewTool(const sandbox::Device& dev, const std::string& binary, const std::string& option) {
        std::string description = dir_ + "/device.dev", after = dir_ + "/after.dev";
        std::ofstream(description, std::ios::binary) << sandbox::formatDevice(dev);
        std::string command = std::string(PREVIEW_BINARY);
        if (!std::string(TOOL_EMULATOR).empty()) command += " --emulator " + std::string(TOOL_EMULATOR);
        command += " --after " + after + " " + description + " " + binary + " " + option;
        Preview preview;
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) preview.out.append(buffer, n);
            EXPECT_EQ(pclose(pipe), 0) << preview.out;
        }
        preview.after = sandbox::loadDevice(after);
        return preview;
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

std::string escapedScript() {
    return sandbox::escape(
        "#!/system/bin/sh\n[ -f /data/adb/modules/thornquarry/disable ] && exit 0\nwhile [ \"$(getprop "
        "sys.boot_completed)\" != \"1\" ]; do\n    sleep 2\ndone\n"
        "/data/Thornquarry/kov -touch\n");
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
    EXPECT_NE(std::find(changed.begin(), changed.end(), touchScript + ": -> ../keep.sh -> \"" + escapedScript() + "\""),
              changed.end())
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
    EXPECT_NE(std::find(changed.begin(), changed.end(), touchScript + ": (absent) -> \"" + escapedScript() + "\""),
              changed.end())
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
    Preview preview = previewTool(dev, THORQ_BINARY, "--game");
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

}  // namespace
}  // namespace e2e
