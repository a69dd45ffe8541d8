// The driver's low-latency mode on the guest's real lines: on while the program holds a
// line, and the line's own again when it lets go. On the FTDI adapter that mode is its
// latency timer, which sysfs shows; on the 8250 it is only a flag.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "../register_stream.h"
#include "../support.h"
#include "control_line.h"
#include "line_fixture.h"
#include "platform/comm.h"

namespace {

using platform::SerialDevice;
using vm::LineUnderTest;

const char kLatencyTimer[] = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";

// Read from a descriptor of our own: as root the exclusive hold does not keep us out.
int LowLatencyFlag(const char* device) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct serial{};
    const bool read = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (fd >= 0) ::close(fd);
    if (!read) return -1;
    return (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0;
}

bool SetLowLatencyFlag(const char* device, bool on) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct serial{};
    bool set = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (set) {
        serial.flags = on ? (serial.flags | ASYNC_LOW_LATENCY) : (serial.flags & ~ASYNC_LOW_LATENCY);
        set = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    if (fd >= 0) ::close(fd);
    return set;
}

std::string LatencyTimer() {
    std::ifstream in(kLatencyTimer);
    std::string value;
    std::getline(in, value);
    return value;
}

// What the line shows: the flag, and on the adapter the timer as well ("-" elsewhere).
std::string Shown(const LineUnderTest& line) {
    const std::string timer = std::string(line.name) == "usb" ? LatencyTimer() : "-";
    return "flag " + std::to_string(LowLatencyFlag(line.device)) + ", timer " + timer;
}

class LowLatency : public ::testing::TestWithParam<LineUnderTest> {
protected:
    void SetUp() override {
        vm::RestoreBootSettings(line());
        ASSERT_EQ(LowLatencyFlag(line().device), 0) << "the kernel boots " << line().device << " without it";
        if (std::string(line().name) == "usb") {
            ASSERT_NE(LatencyTimer(), "1") << "the adapter boots with its own timer";
        }
        booted_ = Shown(line());
    }
    void TearDown() override { SetLowLatencyFlag(line().device, false); }
    const LineUnderTest& line() const { return GetParam(); }
    std::string Held() const { return std::string(line().name) == "usb" ? "flag 1, timer 1" : "flag 1, timer -"; }

    vm::PortEntry entry_{GetParam()};
    std::string booted_;
};

TEST_P(LowLatency, OnWhileTheProgramHoldsTheLineAndGivenBackAtClose) {
    auto device = SerialDevice::Open(entry_.Name());
    ASSERT_TRUE(device);
    EXPECT_EQ(Shown(line()), Held());
    device->Close();
    EXPECT_EQ(Shown(line()), booted_) << "after Close";

    // Closing by destruction alone gives it back too.
    device = SerialDevice::Open(entry_.Name());
    ASSERT_TRUE(device);
    EXPECT_EQ(Shown(line()), Held());
    device.reset();
    EXPECT_EQ(Shown(line()), booted_) << "after the destructor";
}

TEST_P(LowLatency, AModeSomeoneElseTurnedOnStaysOnAfterTheProgram) {
    ASSERT_TRUE(SetLowLatencyFlag(line().device, true));
    const std::string before = Shown(line());
    auto device = SerialDevice::Open(entry_.Name());
    ASSERT_TRUE(device);
    device.reset();
    EXPECT_EQ(Shown(line()), before) << "it was not ours to turn off";
}

// The program runs as an ordinary user: the driver must grant the mode without privilege.
TEST_P(LowLatency, AnOrdinaryUserGetsItWithoutPrivilege) {
    const std::filesystem::path device = line().device;
    struct stat node{};
    ASSERT_EQ(::stat(line().device, &node), 0);
    ASSERT_EQ(::chmod(line().device, 0666), 0);
    // The user's own ports folder, which the test's (mode 700, root's) is not.
    char folder[] = "/tmp/veresk-user-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    ::chmod(folder, 0755);
    std::filesystem::create_directories(std::string(folder) + "/veresk-print/ports");
    std::filesystem::create_symlink(device, std::string(folder) + "/veresk-print/ports/COM" + std::to_string(line().com));

    // nobody holds the port; root looks at the line meanwhile, from outside. The holder
    // says when it holds it, and lets go when its input ends.
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(::pipe2(toHolder, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromHolder, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHolder[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromHolder[1], STDOUT_FILENO);
    const std::string config = std::string("XDG_CONFIG_HOME=") + folder;
    const std::string com = "COM" + std::to_string(line().com);
    char* argv[] = {const_cast<char*>(VERESK_HOLD_PORT), const_cast<char*>("65534"), const_cast<char*>(com.c_str()),
                    nullptr};
    char* envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>("PATH=/usr/bin:/bb"), nullptr};
    pid_t holder = -1;
    const int spawned = ::posix_spawn(&holder, VERESK_HOLD_PORT, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toHolder[0]);
    ::close(fromHolder[1]);
    std::string said;
    char c = 0;
    while (spawned == 0 && ::read(fromHolder[0], &c, 1) == 1 && c != '\n') said += c;
    const std::string whileHeld = Shown(line());
    ::close(toHolder[1]);
    int status = -1;
    if (spawned == 0) ::waitpid(holder, &status, 0);
    ::close(fromHolder[0]);
    ::chmod(line().device, node.st_mode & 07777);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(spawned, 0);
    EXPECT_EQ(said, "held") << "nobody could not open " << line().device;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(whileHeld, Held());
    EXPECT_EQ(Shown(line()), booted_) << "after nobody let it go";
}

INSTANTIATE_TEST_SUITE_P(Vm, LowLatency, ::testing::ValuesIn(vm::Lines()), vm::LineName);

// Whole jobs by the real window on the adapter: the timer reads 1 whenever the job holds
// the port, and the adapter's own value once it is over, however the job ended.
class LatencyTimerOverAJob : public test::WindowTest {
protected:
    void SetUp() override {
        vm::RestoreBootSettings(usb());
        test::WindowTest::SetUp();
        test::Retype(test::Widget<QComboBox>(form->ComboBox1)->lineEdit(), QString::number(usb().com));
        ASSERT_EQ(port_nomer, std::to_string(usb().com));
    }
    static const LineUnderTest& usb() { return vm::Lines().at(1); }

    vm::PortEntry entry_{usb()};
};

TEST_F(LatencyTimerOverAJob, OneMillisecondWhileTheJobHoldsThePortTheAdaptersOwnAfterIt) {
    const std::string booted = LatencyTimer();
    ASSERT_NE(booted, "1");
    const struct {
        const char* how;
        std::vector<std::string> options;
        const char* status;
    } jobs[] = {
        {"printed", {}, "Текст полностью напечатан."},
        {"a wrong reply to a frame", {"--reply-at", "6=78"}, "Нет ответа от KKM."},
        {"no reply at all", {"--silent-from", "4"}, "Нет ответа от KKM."},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.how);
        vm::host::StartRegister(usb().name, job.options);
        form->Memo1->SetText(test::Join(test::kSampleLines));
        std::set<std::string> held;
        form->Button3->Click();
        test::WaitUntil(
            [&] {
                if (form->port) held.insert(LatencyTimer());
                return !form->port;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(form->Edit2->Text(), job.status);
        EXPECT_EQ(held, std::set<std::string>{"1"}) << "the timer while the job held the port";
        EXPECT_EQ(LatencyTimer(), booted) << "after the job";
        vm::host::StopRegister(usb().name);
    }
}

}  // namespace
