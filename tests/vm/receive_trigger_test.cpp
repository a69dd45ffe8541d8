// The 8250's receive trigger on the guest's UART: what `veresk-emu --check` says of it,
// and that the udev rule it gives takes on the real driver and makes the line quick.
// There is no udev daemon in the guest: the rule's keys are matched against the device's
// sysfs entry and its attribute written there, which is what udev does with the rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "baseline_loop.h"
#include "control_line.h"
#include "line_fixture.h"
#include "texts.h"

namespace {

namespace fs = std::filesystem;

const char kTty[] = "/sys/class/tty/ttyS1";
const char kRuleFile[] = "/etc/udev/rules.d/71-veresk-rx-trigger.rules";

std::string Attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string value;
    std::getline(in, value);
    return value;
}

bool WriteAttribute(const fs::path& path, const std::string& value) {
    std::ofstream out(path);
    out << value << "\n";
    out.close();
    return !out.fail();
}

// What `veresk-emu --check 2` prints, COM2 being the UART by the built-in rule.
std::string Check() {
    FILE* pipe = ::popen(VERESK_EMU_BINARY " --check 2 2>&1", "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pipe) ::pclose(pipe);
    return out;
}

// The rule the check gives, applied as udev applies it when the port is added: every
// match key must hold for the device, then each attribute is written. Empty on success,
// else what did not hold.
std::string ApplyRule(const std::string& rule) {
    const std::regex key(R"re(\s*([A-Z]+)(\{([a-z_]+)\})?\s*(==|=)\s*"([^"]*)"\s*,?)re");
    const std::map<std::string, std::string> device = {
        {"ACTION", "add"},
        {"SUBSYSTEM", fs::read_symlink(fs::path(kTty) / "subsystem").filename().string()},
        {"KERNEL", fs::path(kTty).filename().string()},
    };
    std::vector<std::pair<std::string, std::string>> writes;
    auto at = rule.cbegin();
    for (std::smatch m; at != rule.cend() && std::regex_search(at, rule.cend(), m, key, std::regex_constants::match_continuous);
         at = m[0].second) {
        const std::string name = m[1], attribute = m[3], op = m[4], value = m[5];
        if (op == "==") {
            const auto found = device.find(name);
            if (found == device.end()) return "a match key this test does not know: " + name;
            if (found->second != value) return name + " is " + found->second + ", not " + value;
        } else if (name == "ATTR" && !attribute.empty()) {
            writes.emplace_back(attribute, value);
        } else {
            return "an assignment this test does not know: " + name;
        }
    }
    if (at != rule.cend()) return "cannot read the rule from: " + std::string(at, rule.cend());
    if (writes.empty()) return "the rule sets nothing";
    for (const auto& [attribute, value] : writes)
        if (!WriteAttribute(fs::path(kTty) / attribute, value)) return "the driver refused " + attribute + "=" + value;
    return {};
}

class ReceiveTrigger : public ::testing::Test {
protected:
    void SetUp() override {
        vm::RestoreBootSettings(uart());
        booted_ = Attribute(fs::path(kTty) / "rx_trig_bytes");
        ASSERT_NE(booted_, "") << "the 16550A's driver has the attribute";
        ASSERT_NE(booted_, "1") << "QEMU's 16550A boots with a trigger above one byte";
    }
    void TearDown() override { WriteAttribute(fs::path(kTty) / "rx_trig_bytes", booted_); }
    static const vm::LineUnderTest& uart() { return vm::Lines().at(0); }

    // Seconds a line of the blocking loop takes against the register on the host.
    double LoopSecondsALine(int lines) {
        vm::host::StartRegister(uart().name);
        const double seconds = bench::PrintWithBlockingLoop(uart().device, bench::WireBytes(bench::ReceiptLines(lines)));
        const vm::RegisterRun run = vm::host::StopRegister(uart().name);
        EXPECT_EQ(run.status, 0) << run.errors;
        return seconds / lines;
    }

    std::string booted_;
};

TEST_F(ReceiveTrigger, TheChecksUdevRuleTakesAndTheLineGetsQuick) {
    const std::string before = Check();
    EXPECT_NE(before.find("note    trigger  receive FIFO trigger " + booted_ + " bytes (" + kTty + "/rx_trig_bytes)"),
              std::string::npos)
        << before;
    const std::string lead = "fix: echo '", tail = std::string("' | sudo tee ") + kRuleFile;
    const auto end = before.find(tail);
    const auto start = before.rfind(lead, end);
    ASSERT_NE(end, std::string::npos) << "no rule file in:\n" << before;
    ASSERT_NE(start, std::string::npos) << before;
    const std::string rule = before.substr(start + lead.size(), end - start - lead.size());

    const double slow = LoopSecondsALine(20);
    ASSERT_EQ(ApplyRule(rule), "") << rule;
    EXPECT_EQ(Attribute(fs::path(kTty) / "rx_trig_bytes"), "1") << "the driver took the rule's write";
    const double quick = LoopSecondsALine(20);
    // Under TCG: 29 ms a line against about 1 ms, as each reply no longer waits four
    // character times in the FIFO.
    EXPECT_LT(quick, slow / 4) << "a line took " << slow * 1000 << " ms at trigger " << booted_ << " and "
                               << quick * 1000 << " ms at 1";

    const std::string after = Check();
    EXPECT_NE(after.find("ok      trigger  receive FIFO trigger 1 byte"), std::string::npos) << after;
}

}  // namespace
