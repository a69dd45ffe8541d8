// What every benchmark shares: clocks and medians, the virtual register as a real process
// on a real pty, what the kernel says about our threads, and the lines of the table.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "texts.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values);

// Runs the two sides of one round in turn, the first side alternating between rounds so
// that neither always comes first on a machine whose speed drifts.
void Alternate(int round, const std::function<void()>& program, const std::function<void()>& baseline);

// How many rounds a measure runs: its default, or VERESK_BENCH_ROUNDS when set.
int Rounds(int fallback);

// One line of the final table, printed on stdout for scripts/bench to lay out; every
// figure is already text with its unit. Details go to stderr.
void Row(const std::string& measure, const std::string& figure, const std::string& baseline,
         const std::string& ratio, const std::string& goal, bool met);
// A row shown for comparison, with no goal of its own.
void InfoRow(const std::string& measure, const std::string& figure, const std::string& baseline,
             const std::string& ratio);
std::string Fixed(double value, int decimals);

// The run's own configuration folder, so that COMn is looked up there and never in the
// user's: set before anything reads XDG_CONFIG_HOME. Removed at exit; the measure's own
// children use their parent's.
std::filesystem::path UseOwnConfigFolder();

// veresk-emu serving COM1 under our configuration folder. Its printout goes nowhere (a
// pipe nobody reads would stop it after a few thousand lines); what it says on stderr
// goes to a file that is read at the end.
class Emulator {
public:
    explicit Emulator(std::vector<std::string> options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The port's entry: a link to the pty's slave.
    std::filesystem::path Device() const;
    // Stops it and returns everything it said on stderr (its summary last).
    std::string Stop();
    // False when, stopped, it had seen bytes out of protocol or before their reply was
    // due, or found the port's settings wrong.
    bool Clean(const std::string& said) const;

private:
    pid_t pid_ = -1;
    int exit_status_ = 0;
    std::filesystem::path said_;
};

// CPU time of the whole process, user and system, in seconds.
double ProcessCpuSeconds();

// The ids of this process's threads now.
std::set<pid_t> Threads();

// What the kernel counted for one thread of ours.
struct ThreadCounters {
    bool alive = false;
    long voluntary = 0;    // it went to sleep
    long involuntary = 0;  // it was preempted
    double cpu = 0;        // seconds on a CPU
    long WakeUps() const { return voluntary + involuntary; }
};
ThreadCounters ReadThread(pid_t tid);

// Pins the calling thread to one CPU; threads and processes it starts afterwards inherit
// that. Returns the previous mask's CPUs so that Unpin can restore them.
std::vector<int> PinTo(int cpu);
void Unpin(const std::vector<int>& cpus);


}  // namespace bench
