// The host's end of the guest's serial lines. It makes a pty for each line, names them
// in the ready file for QEMU, and serves the guest's requests on the control line: bytes
// to send, bytes to take, the line's settings, and veresk-emu as the register.
//
//   vm_host --ready FILE --emu VERESK_EMU --folder DIR
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "../hex.h"
#include "io.h"
#include "line.h"
#include "register_run.h"

namespace vm_host {
namespace {

using vm::FromHex;
using vm::Hex;

volatile sig_atomic_t stopping = 0;
void OnSignal(int) { stopping = 1; }

using Clock = std::chrono::steady_clock;

struct Taking {
    std::string line;
    std::size_t size;
    Clock::time_point until;
};

class Host {
public:
    Host(std::string emu, std::string folder) : emu_(std::move(emu)), folder_(std::move(folder)) {
        for (const char* name : {"uart", "usb"}) data_.emplace(name, std::make_unique<Line>(name));
    }

    void WriteReady(const std::string& path) const {
        const std::string part = path + ".part";
        {
            std::ofstream out(part);
            out << "control=" << control_.slavePath() << "\n";
            for (const auto& [name, line] : data_) out << name << "=" << line->slavePath() << "\n";
        }
        if (std::rename(part.c_str(), path.c_str()) != 0) Fail("rename " + part);
    }

    void Serve() {
        while (!stopping) {
            Poll(100);
            Answer();
        }
    }

private:
    void Poll(int ms) {
        if (taking_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(taking_->until - Clock::now());
            ms = std::max(0, std::min<int>(ms, static_cast<int>(left.count())));
        }
        std::vector<pollfd> fds;
        auto watch = [&](int fd, bool out) { fds.push_back({fd, static_cast<short>(POLLIN | (out ? POLLOUT : 0)), 0}); };
        watch(control_.master(), !control_.toGuest.empty());
        for (const auto& [name, line] : data_) watch(line->master(), !line->toGuest.empty());
        for (const auto& [name, run] : registers_) {
            if (run->device() >= 0) watch(run->device(), !run->toRegister.empty());
            if (run->output() >= 0) watch(run->output(), false);
            if (run->errors() >= 0) watch(run->errors(), false);
        }
        if (::poll(fds.data(), fds.size(), ms) < 0) return;

        ReadAvailable(control_.master(), control_.fromGuest);
        WriteSome(control_.master(), control_.toGuest);
        for (const auto& [name, line] : data_) {
            auto run = registers_.find(name);
            if (run == registers_.end()) {
                ReadAvailable(line->master(), line->fromGuest);
            } else {
                std::string bytes;
                ReadAvailable(line->master(), bytes);
                RegisterRun& reg = *run->second;
                if (reg.device() >= 0) {
                    if (!bytes.empty()) {
                        reg.Mirror(line->Settings());
                        reg.toRegister += bytes;
                    }
                    // What the guest sends after the register went is lost, as on a wire.
                    if (!WriteSome(reg.device(), reg.toRegister) || !ReadAvailable(reg.device(), line->toGuest))
                        reg.DeviceGone();
                }
                reg.Collect();
            }
            WriteSome(line->master(), line->toGuest);
        }
    }

    void Reply(const std::string& text) {
        control_.toGuest += text + "\n";
        WriteSome(control_.master(), control_.toGuest);
    }

    void Answer() {
        if (taking_) {
            Line& line = *data_.at(taking_->line);
            if (line.fromGuest.size() < taking_->size && Clock::now() < taking_->until) return;
            const std::string bytes = line.fromGuest.substr(0, taking_->size);
            line.fromGuest.erase(0, bytes.size());
            taking_.reset();
            Reply("ok " + Hex(bytes));
        }
        std::size_t end;
        while (!taking_ && (end = control_.fromGuest.find('\n')) != std::string::npos) {
            const std::string request = control_.fromGuest.substr(0, end);
            control_.fromGuest.erase(0, end + 1);
            try {
                Handle(request);
            } catch (const std::exception& error) {
                Reply(std::string("err ") + error.what());
            }
        }
    }

    void Handle(const std::string& request) {
        std::istringstream in(request);
        std::string command, name;
        in >> command >> name;
        auto found = data_.find(name);
        if (found == data_.end()) throw std::runtime_error("no line '" + name + "'");
        Line& line = *found->second;
        auto run = registers_.find(name);

        if (command == "flush") {
            line.fromGuest.clear();
            Reply("ok");
        } else if (command == "send") {
            std::string hex, bytes;
            in >> hex;
            if (!FromHex(hex, bytes)) throw std::runtime_error("bad hex");
            line.toGuest += bytes;
            Reply("ok");
        } else if (command == "recv") {
            std::size_t size = 0;
            int ms = 0;
            if (!(in >> size >> ms)) throw std::runtime_error("recv LINE SIZE MS");
            taking_ = Taking{name, size, Clock::now() + std::chrono::milliseconds(ms)};
        } else if (command == "settings") {
            Reply("ok " + FrameText(line.Settings()));
        } else if (command == "register") {
            if (run != registers_.end()) throw std::runtime_error("a register is on " + name + " already");
            std::vector<std::string> options;
            for (std::string option; in >> option;) options.push_back(option);
            // What the guest sent while no register was there went nowhere.
            line.fromGuest.clear();
            registers_.emplace(name, std::make_unique<RegisterRun>(emu_, folder_, name == "uart" ? 1 : 2, options));
            Reply("ok");
        } else if (command == "stop") {
            if (run == registers_.end()) throw std::runtime_error("no register on " + name);
            // Bytes still on their way reach the register first.
            for (auto until = Clock::now() + std::chrono::milliseconds(200); Clock::now() < until;) Poll(20);
            const RegisterRun::Result result = run->second->Stop();
            registers_.erase(run);
            auto field = [](const std::string& bytes) { return bytes.empty() ? std::string("-") : Hex(bytes); };
            Reply("ok " + std::to_string(result.status) + " " + field(result.output) + " " + field(result.errors) + " " +
                  field(result.capture));
        } else {
            throw std::runtime_error("unknown request '" + command + "'");
        }
    }

    std::string emu_, folder_;
    Line control_{"control"};
    std::map<std::string, std::unique_ptr<Line>> data_;
    std::map<std::string, std::unique_ptr<RegisterRun>> registers_;
    std::optional<Taking> taking_;
};

}  // namespace
}  // namespace vm_host

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (args.size() != 3 || !args.count("--ready") || !args.count("--emu") || !args.count("--folder")) {
        std::fprintf(stderr, "usage: vm_host --ready FILE --emu VERESK_EMU --folder DIR\n");
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = vm_host::OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // The register's ports are looked up under the run's own folder, never the user's.
    ::setenv("XDG_CONFIG_HOME", args["--folder"].c_str(), 1);
    try {
        vm_host::Host host(args["--emu"], args["--folder"]);
        host.WriteReady(args["--ready"]);
        host.Serve();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vm_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
