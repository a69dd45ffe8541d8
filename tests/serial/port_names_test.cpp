#include "platform/posix/port_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty.h"

namespace {

using platform::posix::PortNumber;
using platform::posix::ResolvePortPath;
using serial_test::MakeSymlink;
using serial_test::ScopedEnv;
using serial_test::TempDir;

TEST(PortNumber, ReadsOnlyTheExactForm) {
    const struct {
        std::string name;
        unsigned number;
    } cases[] = {
        {"\\\\.\\COM1", 1},
        {"\\\\.\\COM9", 9},
        {"\\\\.\\COM10", 10},
        {"\\\\.\\COM256", 256},
        {"\\\\.\\COM4294967295", 4294967295u},
        {"\\\\.\\COM4294967296", 0},
        {"\\\\.\\COM99999999999999999999", 0},
        {"\\\\.\\COM0", 0},
        {"\\\\.\\COM01", 0},
        {"\\\\.\\COM", 0},
        {"\\\\.\\COMx", 0},
        {"\\\\.\\COM1x", 0},
        {"\\\\.\\COM-1", 0},
        {"\\\\.\\COM+1", 0},
        {"\\\\.\\COM 1", 0},
        {"\\\\.\\COM1 ", 0},
        {" \\\\.\\COM1", 0},
        {"\\\\.\\com1", 0},
        {"\\\\?\\COM1", 0},
        {"\\.\\COM1", 0},
        {"COM1", 0},
        {"/dev/ttyS0", 0},
        {"\\\\.\\COM1/../../etc/passwd", 0},
        {std::string("\\\\.\\COM1\0", 9), 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNumber(c.name), c.number) << '"' << c.name << '"';
}

class ResolvePortPathTest : public ::testing::Test {
protected:
    std::string Dir(const std::string& sub) const { return root_.path() + "/" + sub; }
    std::string Xdg() const { return Dir("xdg"); }
    std::string Home() const { return Dir("home"); }
    std::string System() const { return Dir("etc"); }
    std::string XdgPorts() const { return Xdg() + "/veresk-print/ports"; }
    std::string HomePorts() const { return Home() + "/.config/veresk-print/ports"; }

    TempDir root_;
};

TEST_F(ResolvePortPathTest, SearchesUserThenSystemThenTtyS) {
    enum class Where { None, Xdg, Home, System };
    const struct {
        const char* what;
        std::vector<Where> entries;  // where a COM3 entry exists
        bool xdgSet;
        Where expected;
    } cases[] = {
        {"user entry under XDG_CONFIG_HOME", {Where::Xdg, Where::Home, Where::System}, true, Where::Xdg},
        {"user entry under HOME", {Where::Home, Where::System}, false, Where::Home},
        {"XDG_CONFIG_HOME set hides HOME", {Where::Home, Where::System}, true, Where::System},
        {"system entry", {Where::System}, true, Where::System},
        {"system entry without user folders", {Where::System}, false, Where::System},
        {"no entry anywhere", {}, true, Where::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string xdg = root.path() + "/xdg", home = root.path() + "/home", sys = root.path() + "/etc";
        auto entry = [&](Where w) {
            switch (w) {
                case Where::Xdg: return xdg + "/veresk-print/ports/COM3";
                case Where::Home: return home + "/.config/veresk-print/ports/COM3";
                case Where::System: return sys + "/COM3";
                case Where::None: break;
            }
            return std::string("/dev/ttyS2");
        };
        for (Where w : c.entries) MakeSymlink("/dev/null", entry(w));
        EXPECT_EQ(ResolvePortPath("\\\\.\\COM3", c.xdgSet ? xdg.c_str() : nullptr, home.c_str(), sys),
                  entry(c.expected));
    }
}

TEST_F(ResolvePortPathTest, IgnoresUnusableEnvironmentValues) {
    MakeSymlink("/dev/null", XdgPorts() + "/COM3");
    MakeSymlink("/dev/null", HomePorts() + "/COM3");
    // From here the relative values below would find the entries, if they were taken.
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(root_.path());
    const std::string home = Home();
    const struct {
        const char* what;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"relative XDG_CONFIG_HOME", "xdg", home.c_str(), HomePorts() + "/COM3"},
        {"empty XDG_CONFIG_HOME", "", home.c_str(), HomePorts() + "/COM3"},
        {"both unset", nullptr, nullptr, "/dev/ttyS2"},
        {"empty HOME", nullptr, "", "/dev/ttyS2"},
        {"relative HOME", nullptr, "home", "/dev/ttyS2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResolvePortPath("\\\\.\\COM3", c.xdg, c.home, System()), c.expected);
    }
    std::filesystem::current_path(oldCwd);
}

TEST_F(ResolvePortPathTest, BrokenEntryIsNotSkipped) {
    // Falling through would send the receipt to a different port than the one configured.
    MakeSymlink(Dir("nothing-here"), XdgPorts() + "/COM3");
    MakeSymlink("/dev/null", System() + "/COM3");
    EXPECT_EQ(ResolvePortPath("\\\\.\\COM3", Xdg().c_str(), nullptr, System()), XdgPorts() + "/COM3");
}

TEST_F(ResolvePortPathTest, EntriesBelongToTheirOwnNumber) {
    MakeSymlink("/dev/null", XdgPorts() + "/COM3");
    MakeSymlink("/dev/null", System() + "/COM30");
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"\\\\.\\COM1", "/dev/ttyS0"},
        {"\\\\.\\COM3", XdgPorts() + "/COM3"},
        {"\\\\.\\COM4", "/dev/ttyS3"},
        {"\\\\.\\COM30", System() + "/COM30"},
        {"\\\\.\\COM300", "/dev/ttyS299"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolvePortPath(c.name, Xdg().c_str(), nullptr, System()), c.expected) << c.name;
}

TEST_F(ResolvePortPathTest, BadNamesLeadNowhereEvenWithEntries) {
    for (const char* entry : {"COM0", "COM01", "COM", "COMx", "COM1"}) {
        MakeSymlink("/dev/null", XdgPorts() + "/" + entry);
        MakeSymlink("/dev/null", System() + "/" + entry);
    }
    for (const char* name : {"\\\\.\\COM0", "\\\\.\\COM01", "\\\\.\\COM", "\\\\.\\COMx", "COM1", ""})
        EXPECT_EQ(ResolvePortPath(name, Xdg().c_str(), nullptr, System()), "") << '"' << name << '"';
}

TEST_F(ResolvePortPathTest, WrapperReadsTheEnvironment) {
    MakeSymlink("/dev/null", XdgPorts() + "/COM5");
    ScopedEnv xdg("XDG_CONFIG_HOME", Xdg().c_str());
    EXPECT_EQ(ResolvePortPath("\\\\.\\COM5"), XdgPorts() + "/COM5");
    ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", Home().c_str());
    MakeSymlink("/dev/null", HomePorts() + "/COM5");
    EXPECT_EQ(ResolvePortPath("\\\\.\\COM5"), HomePorts() + "/COM5");
}

}  // namespace
