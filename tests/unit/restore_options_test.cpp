// restore's command line and the narrowing of its targets.
#include "restore.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using restore::Kinds;
using restore::Options;
using restore::Tool;

// One command line and what it must give. The defaults below are the result of an empty command
// line, so a row names only the fields its words change, and the row with no words tests the
// defaults themselves. When valid is false only error is compared.
struct OptionsCase {
    std::vector<const char*> args;
    bool valid;
    Options::Mode mode = Options::Mode::Restore;
    Tool only = Tool::Both;
    Kinds kinds = Kinds::All;
    bool otherPhone = false;
    // Has to stay equal to the default path the test passes to parseOptions: a row without a FILE,
    // such as --check --other-phone --only kov, expects that path back. The help and version rows
    // set "" because those modes come back with no file.
    std::string file = "/default.dev";
    std::string error = "";  // what a usage error names
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionsCase. The words are copied into strings because a const char* would be printed with its
// address as well.
void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end()));
}

class ParseOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ParseOptions, GivesTheModeAndScopeOrAUsageError) {
    const OptionsCase& c = GetParam();
    std::string error;
    std::optional<Options> got = restore::parseOptions(c.args, "/default.dev", error);
    // Fatal, so a row that ends the wrong way stops here; going on would compare a message or
    // fields for which the row gives no expectation.
    ASSERT_EQ(got.has_value(), c.valid);
    if (!got) {
        EXPECT_EQ(error, c.error);
        return;
    }
    EXPECT_EQ(got->mode, c.mode);
    EXPECT_EQ(got->only, c.only);
    EXPECT_EQ(got->kinds, c.kinds);
    EXPECT_EQ(got->otherPhone, c.otherPhone);
    EXPECT_EQ(got->file, c.file);
}

using M = Options::Mode;
// Some rows pin what happens when words meet. --save --only kov --version gives Version with only
// back at Both and no file, so what was read before it is dropped. --chek --help is still refused:
// a later --help does not excuse an unknown option. Tool names are matched by case, so Refresh
// fails where refresh passes. "-" is a FILE for --save alone; with --check or with no mode it is
// refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseOptions,
    testing::ValuesIn(std::vector<OptionsCase>{
        OptionsCase{.args = {}, .valid = true}, OptionsCase{.args = {"--save"}, .valid = true, .mode = M::Save},
        OptionsCase{.args = {"--save", "-"}, .valid = true, .mode = M::Save, .file = "-"},
        OptionsCase{.args = {"--save", "--only", "thorq", "--kernel", "/s.dev"},
                    .valid = true,
                    .mode = M::Save,
                    .only = Tool::Thorq,
                    .kinds = Kinds::Kernel,
                    .file = "/s.dev"},
        OptionsCase{.args = {"--save", "--only", "thorq", "--runtime", "/s.dev"},
                    .valid = true,
                    .mode = M::Save,
                    .only = Tool::Thorq,
                    .kinds = Kinds::Runtime,
                    .file = "/s.dev"},
        OptionsCase{.args = {"--check", "--runtime", "/s.dev"},
                    .valid = true,
                    .mode = M::Check,
                    .kinds = Kinds::Runtime,
                    .file = "/s.dev"},
        // The two kinds are named in one order, whichever came first.
        OptionsCase{.args = {"--runtime", "--kernel"},
                    .valid = false,
                    .error = "--kernel and --runtime cannot be given together"},
        OptionsCase{.args = {"--persistent", "--runtime"},
                    .valid = false,
                    .error = "--persistent and --runtime cannot be given together"},
        OptionsCase{.args = {"--only", "thorq", "--persistent", "/b"},
                    .valid = true,
                    .only = Tool::Thorq,
                    .kinds = Kinds::Persistent,
                    .file = "/b"},
        OptionsCase{.args = {"/b", "--persistent"}, .valid = true, .kinds = Kinds::Persistent, .file = "/b"},
        OptionsCase{.args = {"--check", "--other-phone", "--only", "kov"},
                    .valid = true,
                    .mode = M::Check,
                    .only = Tool::Kov,
                    .otherPhone = true},
        OptionsCase{.args = {"--only", "refresh", "/b"}, .valid = true, .only = Tool::Refresh, .file = "/b"},
        OptionsCase{.args = {"--only", "Refresh"},
                    .valid = false,
                    .error = "--only takes thorq, kov or refresh, not 'Refresh'"},
        OptionsCase{.args = {"--help"}, .valid = true, .mode = M::Help, .file = ""},
        OptionsCase{.args = {"--save", "--only", "kov", "--version"}, .valid = true, .mode = M::Version, .file = ""},
        OptionsCase{.args = {"--chek", "--help"}, .valid = false, .error = "unknown option '--chek'"},
        OptionsCase{.args = {"--only"}, .valid = false, .error = "--only needs a tool: thorq, kov or refresh"},
        OptionsCase{
            .args = {"--only", "color"}, .valid = false, .error = "--only takes thorq, kov or refresh, not 'color'"},
        OptionsCase{.args = {"--only", "thorq", "--only", "kov"}, .valid = false, .error = "--only is given twice"},
        OptionsCase{.args = {"--kernel", "--persistent"},
                    .valid = false,
                    .error = "--persistent and --kernel cannot be given together"},
        OptionsCase{.args = {"--save", "--persistent"},
                    .valid = false,
                    .error = "--save takes everything or --kernel, not --persistent"},
        OptionsCase{.args = {"--save", "--other-phone"},
                    .valid = false,
                    .error = "--save saves this phone: --other-phone is for putting back"},
        OptionsCase{
            .args = {"--save", "--check"}, .valid = false, .error = "--save and --check cannot be given together"},
        OptionsCase{.args = {"-"}, .valid = false, .error = "'-' (standard output) is for --save only"},
        OptionsCase{.args = {"--check", "-"}, .valid = false, .error = "'-' (standard output) is for --save only"},
        OptionsCase{.args = {"a", "b"}, .valid = false, .error = "one FILE only: 'a' and then 'b'"},
        OptionsCase{.args = {""}, .valid = false, .error = "an empty FILE"},
        OptionsCase{.args = {"-x"}, .valid = false, .error = "unknown option '-x'"},
        OptionsCase{.args = {"--chek"}, .valid = false, .error = "unknown option '--chek'"},
        // A word is cut where a terminal line would end.
        OptionsCase{.args = {"--only", "k123456789012345678901234567890123456789012345678901234567890123456789"},
                    .valid = false,
                    .error = "--only takes thorq, kov or refresh, not "
                             "'k123456789012345678901234567890123456789012345678901234567890123'"}}));

// Puts something in each list the tests below look at, so a list that comes back empty was emptied
// by narrowed. It is built anew on every call, which lets a test compare a result with an
// untouched second copy.
restore::Targets everything() {
    restore::Targets targets;
    targets.kernelFiles = {"/proc/sys/vm/swappiness"};
    targets.inputs = {"/sys/x/cpuinfo_max_freq"};
    targets.actions = {"/proc/sys/vm/drop_caches"};
    // One name with the persist. prefix and two without: Persistent has to keep the first and
    // Runtime the other two, so between them no name is lost or kept twice.
    targets.properties = {"persist.sys.a", "debug.sf.b", "ro.c"};
    targets.settings = {"global/k"};
    targets.bootScripts = {"/data/adb/service.d/.touch.sh"};
    targets.hardwareProperty = "ro.hardware";
    return targets;
}

// For properties the prefix decides: of the three names only persist.sys.a stays. Settings and
// boot scripts pass through whole, while the three lists of paths under /proc and /sys are
// emptied.
TEST(Narrowed, PersistentKeepsSettingsPersistPropertiesAndBootScripts) {
    restore::Targets got = restore::narrowed(everything(), Kinds::Persistent);
    EXPECT_TRUE(got.kernelFiles.empty());
    EXPECT_TRUE(got.inputs.empty());
    EXPECT_TRUE(got.actions.empty());
    EXPECT_EQ(got.properties, std::vector<std::string>{"persist.sys.a"});
    EXPECT_EQ(got.settings, std::vector<std::string>{"global/k"});
    EXPECT_EQ(got.bootScripts, std::vector<std::string>{"/data/adb/service.d/.touch.sh"});
    EXPECT_EQ(got.hardwareProperty, "");
}

// Actions go with the kernel files: drop_caches stays along with swappiness. Properties go
// altogether, even those without the persist. prefix, and that separates Kernel from Runtime.
TEST(Narrowed, KernelKeepsKernelFilesAlone) {
    restore::Targets got = restore::narrowed(everything(), Kinds::Kernel);
    EXPECT_EQ(got.kernelFiles, everything().kernelFiles);
    EXPECT_EQ(got.actions, everything().actions);
    EXPECT_TRUE(got.properties.empty());
    EXPECT_TRUE(got.settings.empty());
    EXPECT_TRUE(got.bootScripts.empty());
    EXPECT_EQ(got.hardwareProperty, "") << "no property is read";
}

// One boot's own state: what the next boot resets, and nothing it keeps.
TEST(Narrowed, RuntimeKeepsKernelFilesAndThePropertiesAnyBootResets) {
    // The lists come out the other way round from Persistent: paths stay, settings and boot
    // scripts go, and the properties are exactly the two dropped there. The hardware property is
    // the exception, empty in both.
    restore::Targets got = restore::narrowed(everything(), Kinds::Runtime);
    EXPECT_EQ(got.kernelFiles, everything().kernelFiles);
    EXPECT_EQ(got.inputs, everything().inputs);
    EXPECT_EQ(got.actions, everything().actions);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(got.properties, (std::vector<std::string>{"debug.sf.b", "ro.c"}));
    EXPECT_TRUE(got.settings.empty());
    EXPECT_TRUE(got.bootScripts.empty());
    EXPECT_EQ(got.hardwareProperty, "");
}

TEST(Narrowed, AllKeepsEverything) {
    restore::Targets got = restore::narrowed(everything(), Kinds::All);
    EXPECT_EQ(got.properties, everything().properties);
    EXPECT_EQ(got.kernelFiles, everything().kernelFiles);
    EXPECT_EQ(got.hardwareProperty, "ro.hardware");
}

}  // namespace

namespace {

// The name becomes the end of the test's name, so it has to be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
struct ListingCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> properties;
};
void PrintTo(const ListingCase& row, std::ostream* os) { *os << row.name; }

class PropertyListing : public testing::TestWithParam<ListingCase> {};

// getprop with no name prints "[name]: [value]" a line, sorted; a value
// holding a line feed goes on over the next lines (AOSP system/core/toolbox/getprop.cpp,
// PrintAllProperties).
TEST_P(PropertyListing, GivesEachValueAsGetpropOfItsNameWould) {
    // The maps are compared whole, so an entry made up from a stray line fails the row just as a
    // lost one does.
    EXPECT_EQ(restore::parsePropertyListing(GetParam().text), GetParam().properties);
}

// The name ends at the first "]: [" and the value runs to the line's last bracket, so [a]: [[1]:
// [2]] gives a the value [1]: [2]. A value that goes on over a line feed is cut to its first line,
// here "first", and the entry for b after it is still read. Lines of another form are passed over,
// but an empty value still makes an entry.
INSTANTIATE_TEST_SUITE_P(
    Listings, PropertyListing,
    testing::ValuesIn(std::vector<ListingCase>{
        ListingCase{"two",
                    "[dalvik.vm.heapsize]: [512m]\n[debug.sf.b]: []\n",
                    {{"dalvik.vm.heapsize", "512m"}, {"debug.sf.b", ""}}},
        ListingCase{"no_last_line_feed", "[ro.c]: [x]", {{"ro.c", "x"}}},
        ListingCase{"brackets_inside", "[a]: [[1]: [2]]\n", {{"a", "[1]: [2]"}}},
        ListingCase{"several_lines", "[a]: [first\nsecond]\n[b]: [2]\n", {{"a", "first"}, {"b", "2"}}},
        ListingCase{"noise", "warning\n\n[ok]: [1]\n", {{"ok", "1"}}}, ListingCase{"empty", "", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds just the parts of struct stat that the verdict is tested on. No file is made, so the rows
// for other owners and device nodes need neither root nor a real device.
struct StatCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    std::string why;  // "" when trusted
};
void PrintTo(const StatCase& row, std::ostream* os) { *os << row.name; }

class UntrustedBecause : public testing::TestWithParam<StatCase> {};

TEST_P(UntrustedBecause, TrustsOnlyARootOwnedRegularFileOnlyRootCanWrite) {
    struct stat st {};
    st.st_mode = GetParam().mode;
    st.st_uid = GetParam().owner;
    EXPECT_EQ(restore::untrustedBecause(st), GetParam().why);
}

// Several rows pin the order of the checks. The link has mode 0777 but is reported as a link, so
// the type is looked at before the write bits. 0666 lets both group and others write and is
// reported for others, so that bit comes before the group's. The link row can arise only from a
// call that does not follow links, such as lstat, since stat would describe the link's target.
INSTANTIATE_TEST_SUITE_P(Files, UntrustedBecause,
                         testing::ValuesIn(std::vector<StatCase>{
                             StatCase{"root_0600", S_IFREG | 0600, 0, ""}, StatCase{"root_0644", S_IFREG | 0644, 0, ""},
                             StatCase{"others", S_IFREG | 0666, 0, "writable by others (mode 0666), not trusted"},
                             StatCase{"others_only", S_IFREG | 0602, 0, "writable by others (mode 0602), not trusted"},
                             StatCase{"group", S_IFREG | 0660, 0, "writable by group (mode 0660), not trusted"},
                             StatCase{"an_app", S_IFREG | 0600, 10123, "owned by uid 10123, not root, not trusted"},
                             StatCase{"fifo", S_IFIFO | 0600, 0, "not a regular file, not trusted"},
                             StatCase{"device", S_IFCHR | 0600, 0, "not a regular file, not trusted"},
                             StatCase{"socket", S_IFSOCK | 0600, 0, "not a regular file, not trusted"},
                             StatCase{"link", S_IFLNK | 0777, 0, "a symbolic link, not trusted"},
                             StatCase{"directory", S_IFDIR | 0700, 0, "a directory, not a saved state"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
