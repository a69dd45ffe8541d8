// The line tap between the real window and a virtual register, and the replay of what it
// logged: the bytes pass unchanged both ways, the exchange is decoded as it happened, and
// the log plays the register back well enough to end the job the same way.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "register_stream.h"
#include "support.h"
#include "virtual_register.h"

namespace {

using test::kSampleLines;
using test::Join;
using test::FirstTransmissions;
using test::VirtualRegister;
using test::WaitUntil;

// The tap prints UTF-8, and this file's strings are CP1251: its arrows spelt out.
const std::string kOut = "\xE2\x86\x92";  // "→", from the program
const std::string kIn = "\xE2\x86\x90";   // "←", from the register

// Sample text as the register prints it, in UTF-8: the sample holds ASCII and capital
// letters only, which the register's table gives back as they were (in a frame, as their
// codes from 00; as a font selector, as the Windows-1251 byte itself).
std::string Printed(const std::string& cp1251) {
    std::string text;
    for (const char c : cp1251) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else if (byte >= 0xC0 && byte <= 0xDF) {
            const unsigned code = 0x410 + (byte - 0xC0);
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            ADD_FAILURE() << "the sample has a byte this helper does not know: " << int(byte);
        }
    }
    return text;
}

std::string PrintedFrame(const std::string& line) {
    std::string body = (!line.empty() && line[0] == '!') ? line.substr(1) : line;
    body.resize(24, ' ');
    return Printed(body);
}

// Every byte a byte log says went one way, in order.
std::string LoggedBytes(const std::filesystem::path& log, const std::string& direction) {
    std::ifstream in(log);
    std::string line, bytes;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string stamp, kind, hex;
        fields >> stamp >> kind;
        if (kind != direction) continue;
        while (fields >> hex) bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    return bytes;
}

class Tap : public test::WindowTest {
protected:
    void SetUp() override {
        test::WindowTest::SetUp();
        log_ = std::filesystem::temp_directory_path() / ("veresk-tap-" + std::to_string(::getpid()) + ".log");
        register_log_ = log_.string() + ".register";
    }
    void TearDown() override {
        std::filesystem::remove(log_);
        std::filesystem::remove(register_log_);
        test::WindowTest::TearDown();
    }
    bool JobRunning() const { return flag_font || flag_stroka || flag_com_stroka; }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) form->Timer1Timer();
    }
    // Prints the memo through whatever serves COM1; the status at the end. A job that
    // waits in silence is given its three ticks once `silent_after` transmissions are in
    // and the register has kept quiet past the tap's one second.
    std::string Print(VirtualRegister& com1, std::optional<std::size_t> silent_after, const std::string& lines_bytes) {
        form->Button3->Click();
        if (silent_after) {
            EXPECT_TRUE(WaitUntil([&] { return com1.Received().size() >= lines_bytes.size(); }, std::chrono::seconds(20)));
            test::Pump(std::chrono::milliseconds(1200));
            EXPECT_TRUE(JobRunning()) << "no reply, so the job waits for its ticks";
            Ticks(3);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !JobRunning(); }, std::chrono::seconds(20)));
        }
        return form->Edit2->Text();
    }

    std::filesystem::path log_, register_log_;
};

TEST_F(Tap, RelaysUnchangedDecodesAndItsLogReplaysTheJob) {
    struct Case {
        std::vector<std::string> register_options;
        std::size_t transmissions;           // that reach the register
        std::optional<std::size_t> silent;   // the job ends on ticks
        const char* status;
        std::vector<std::string> marks;      // on the tap's stdout
    };
    const Case cases[] = {
        {{}, 42, std::nullopt, "Текст полностью напечатан.", {}},
        // XOFF as the reply to a frame: the tap must pass it on, and say it is wrong.
        {{"--reply-at", "3=13"}, 3, std::nullopt, "Нет ответа от KKM.",
         {kIn + " 13 +", "WRONG REPLY to the frame: not 6F o"}},
        {{"--reply-at", "5=78"}, 5, std::nullopt, "Нет ответа от KKM.", {kIn + " 78 x +", "WRONG REPLY to the font selector"}},
        {{"--silent-from", "7"}, 7, 7, "Нет ответа от KKM.",
         {"-- SILENCE: no reply 1 s after the line command (transmission 7)"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& option : c.register_options) name += option + " ";
        SCOPED_TRACE(name);
        form->Memo1->SetText(Join(kSampleLines));
        const std::string expected = FirstTransmissions(kSampleLines, c.transmissions);

        std::vector<std::string> register_options = c.register_options;
        register_options.insert(register_options.end(), {"--log", register_log_.string()});
        VirtualRegister real(register_options, 2);
        const std::string device = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports/COM2";
        std::optional<VirtualRegister> tap(std::in_place, std::vector<std::string>{"--tap", device, "--log", log_.string()}, 1);

        EXPECT_EQ(Print(*tap, c.silent, expected), c.status);
        EXPECT_EQ(tap->Received(), expected) << "what the program sent";
        EXPECT_EQ(real.Received(), expected) << "what reached the register";
        EXPECT_EQ(LoggedBytes(log_, "tx"), LoggedBytes(register_log_, "tx")) << "what the register sent, as the tap passed it on";
        EXPECT_EQ(tap->Stop(), 0);
        const std::string shown = tap->Output();
        for (const std::string& mark : c.marks) EXPECT_NE(shown.find(mark), std::string::npos) << mark << " in\n" << shown;
        if (c.transmissions == 42) {
            // Every transmission in order: the line command, the font selector, the frame as
            // the register prints it, each followed by its reply.
            std::string decoded;
            for (const std::string& line : kSampleLines) {
                const char font = line.empty() ? '*' : line[0];
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(font));
                decoded += kOut + " 99 line command\n" + kIn + " 6F o\n" + kOut + " " + hex + " font selector \"" + Printed(std::string(1, font)) +
                           "\"" + (font == '!' ? " (a marked line)" : "") + "\n" + kIn + " 6F o\n" + kOut + " frame \"" +
                           PrintedFrame(line) + "\"\n" + kIn + " 6F o\n";
            }
            std::string untimed;
            std::istringstream lines(shown);
            for (std::string line; std::getline(lines, line);) untimed += line.substr(0, line.find(" +")) + "\n";
            EXPECT_EQ(untimed, decoded);
        }

        // The log as the register: the same job ends the same way.
        tap.reset();
        VirtualRegister replay({"--replay", log_.string()}, 1);
        EXPECT_EQ(Print(replay, c.silent, expected), c.status) << "replayed";
        EXPECT_EQ(replay.Received(), expected) << "replayed";
        EXPECT_EQ(replay.Stop(), 0);
    }
}

}  // namespace
