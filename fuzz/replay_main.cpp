// The replay driver: runs a fuzz target (LLVMFuzzerTestOneInput) without libFuzzer, for a
// compiler that has no libFuzzer. Given only files, it runs them and stops. Otherwise,
// with no coverage feedback to go by, it runs
//   1. the files of the given folders (the corpus),
//   2. a systematic pass: every input of 0, 1 and 2 bytes, and runs of one byte of
//      each length up to 64 for a set of telling bytes,
//   3. a fixed number of generated inputs from a seeded generator: mutations of the
//      inputs seen so far and fresh random bytes, mostly short, now and then long.
// The same seed and run count give the same inputs. On a sanitizer report or a broken
// property (abort) the input is written to <artifact_prefix>crash-<hash> and the run
// fails, as it does when one input runs longer than the time-out (default 10 s, 0 for
// none); a leak found at exit fails the run too.
//
//   fuzz-<target> [-runs=N] [-seed=N] [-max_len=N] [-timeout=S] [-artifact_prefix=PATH] [FILE|DIR]...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define REPLAY_HAS_SANITIZER_CALLBACK 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// An undefined-behaviour report ends the run by abort(), so that the input is saved as
// for any other failure (UBSAN_OPTIONS still has the last word).
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

// The input being run, for the crash handlers; the artifact's name is made in advance.
const Input* current = nullptr;
char artifact_path[4096] = "";

std::uint64_t Fnv1a(const Input& input) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t byte : input) hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

void WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, bytes, size);
        if (put <= 0) return;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void Say(const char* text) { WriteAll(STDERR_FILENO, text, std::strlen(text)); }

// Async-signal-safe: open, write, close.
void SaveCurrent() {
    static bool saved = false;
    if (saved || !current || !artifact_path[0]) return;
    saved = true;
    int fd = ::open(artifact_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Say("replay: cannot write the crashing input\n");
        return;
    }
    WriteAll(fd, current->data(), current->size());
    ::close(fd);
    Say("replay: crashing input written to ");
    Say(artifact_path);
    Say("\n");
}

unsigned timeout_seconds = 10;

void OnAlarm(int) {
    Say("replay: an input ran for longer than the time-out\n");
    SaveCurrent();
    ::_exit(70);
}

void OnAbort(int signal_number) {
    SaveCurrent();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

std::string prefix = "./";

void Arm(const Input& input) {
    current = &input;
    std::snprintf(artifact_path, sizeof artifact_path, "%scrash-%016llx", prefix.c_str(),
                  static_cast<unsigned long long>(Fnv1a(input)));
}

void Run(const Input& input) {
    Arm(input);
    if (timeout_seconds > 0) ::alarm(timeout_seconds);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    current = nullptr;
}

// splitmix64: small, fast and the same everywhere.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(Next() % bound); }
    bool OneIn(std::size_t n) { return Below(n) == 0; }

private:
    std::uint64_t state_;
};

// Bytes that mean something to one target or another: NUL, breaks, "!", the line
// command, the acknowledgement, the fill, and the edges of the code page's ranges.
constexpr std::uint8_t kTelling[] = {0x00, 0x0A, 0x0D, 0x20, 0x21, 0x2A, 0x6F, 0x7F, 0x80, 0x98, 0x99,
                                     0xA8, 0xB8, 0xBF, 0xC0, 0xC1, 0xDF, 0xE0, 0xEE, 0xEF, 0xF0, 0xFF};

std::uint8_t TellingOrRandom(Generator& random) {
    return random.OneIn(2) ? kTelling[random.Below(std::size(kTelling))] : static_cast<std::uint8_t>(random.Next());
}

std::size_t ShortLength(Generator& random, std::size_t max_len) {
    std::size_t length = random.OneIn(50)  ? random.Below(max_len + 1)
                         : random.OneIn(5) ? random.Below(300)
                                           : random.Below(40);
    return std::min(length, max_len);
}

Input Fresh(Generator& random, std::size_t max_len) {
    Input input(ShortLength(random, max_len));
    const bool telling_only = random.OneIn(3);
    for (auto& byte : input) {
        byte = telling_only ? kTelling[random.Below(std::size(kTelling))] : TellingOrRandom(random);
    }
    return input;
}

void Mutate(Input& input, Generator& random, std::size_t max_len) {
    const std::size_t steps = 1 + random.Below(4);
    for (std::size_t step = 0; step < steps; ++step) {
        switch (random.Below(7)) {
            case 0:  // flip a bit
                if (!input.empty()) {
                    input[random.Below(input.size())] ^= static_cast<std::uint8_t>(1u << random.Below(8));
                }
                break;
            case 1:  // set a byte
                if (!input.empty()) input[random.Below(input.size())] = TellingOrRandom(random);
                break;
            case 2: {  // insert bytes
                const std::size_t at = random.Below(input.size() + 1);
                const std::size_t count = 1 + random.Below(random.OneIn(4) ? 64 : 4);
                Input more(count);
                for (auto& byte : more) byte = TellingOrRandom(random);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
                break;
            }
            case 3: {  // erase a range
                if (input.empty()) break;
                const std::size_t at = random.Below(input.size());
                const std::size_t count = 1 + random.Below(std::min<std::size_t>(input.size() - at, 32));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + count));
                break;
            }
            case 4: {  // repeat a range
                if (input.empty()) break;
                const std::size_t at = random.Below(input.size());
                const std::size_t count = 1 + random.Below(std::min<std::size_t>(input.size() - at, 32));
                const Input copy(input.begin() + static_cast<std::ptrdiff_t>(at),
                                 input.begin() + static_cast<std::ptrdiff_t>(at + count));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(random.Below(input.size() + 1)), copy.begin(),
                             copy.end());
                break;
            }
            case 5:  // cut short
                input.resize(random.Below(input.size() + 1));
                break;
            default:  // lengthen with one byte
                input.resize(input.size() + 1 + random.Below(40), TellingOrRandom(random));
                break;
        }
    }
    if (input.size() > max_len) input.resize(max_len);
}

bool ReadFile(const std::filesystem::path& path, Input& input) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool Flag(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.size() < name.size() + 2 || arg[0] != '-' || arg.substr(1, name.size()) != name ||
        arg[name.size() + 1] != '=') {
        return false;
    }
    value = std::string(arg.substr(name.size() + 2));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t runs = 1000000;
    std::uint64_t seed = 1;
    std::size_t max_len = 4096;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        const std::string_view arg = argv[i];
        if (Flag(arg, "runs", value)) {
            runs = std::strtoull(value.c_str(), nullptr, 10);
        } else if (Flag(arg, "seed", value)) {
            seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (Flag(arg, "max_len", value)) {
            max_len = std::strtoull(value.c_str(), nullptr, 10);
        } else if (Flag(arg, "timeout", value)) {
            timeout_seconds = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (Flag(arg, "artifact_prefix", value)) {
            prefix = value;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "replay: unknown option %s\n", argv[i]);
            return 2;
        } else {
            paths.emplace_back(arg);
        }
    }

    ::signal(SIGABRT, OnAbort);
    ::signal(SIGALRM, OnAlarm);
#ifdef REPLAY_HAS_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(SaveCurrent);
#endif
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    const auto start = std::chrono::steady_clock::now();
    std::vector<Input> pool;
    bool any_folder = false;
    for (const auto& path : paths) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            any_folder = true;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            Input input;
            if (!ReadFile(file, input)) {
                std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 2;
            }
            Run(input);
            pool.push_back(std::move(input));
        }
    }
    std::fprintf(stderr, "replay: %zu corpus inputs passed\n", pool.size());
    // Files alone are run and nothing else, as libFuzzer does: how a saved input is rerun.
    if (!paths.empty() && !any_folder) return 0;

    std::uint64_t systematic = 0;
    Input input;
    Run(input);
    for (int a = 0; a < 256; ++a) {
        input.assign(1, static_cast<std::uint8_t>(a));
        Run(input);
        for (int b = 0; b < 256; ++b) {
            input.assign({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
            Run(input);
        }
    }
    systematic += 1 + 256 + 256 * 256;
    for (std::uint8_t byte : kTelling) {
        for (std::size_t length = 0; length <= std::min<std::size_t>(64, max_len); ++length) {
            input.assign(length, byte);
            Run(input);
            ++systematic;
        }
    }
    std::fprintf(stderr, "replay: %llu systematic inputs passed\n", static_cast<unsigned long long>(systematic));

    Generator random(seed);
    if (pool.empty()) pool.push_back({});
    for (std::uint64_t run = 0; run < runs; ++run) {
        if (random.OneIn(3)) {
            input = Fresh(random, max_len);
        } else {
            input = pool[random.Below(pool.size())];
            Mutate(input, random, max_len);
        }
        Run(input);
        // Keep some of what was made, so that mutations build on mutations.
        if (random.OneIn(64)) {
            if (pool.size() < 4096) {
                pool.push_back(input);
            } else {
                pool[random.Below(pool.size())] = input;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "replay: %llu generated inputs passed (seed %llu), %.1f s\n",
                 static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed), seconds);
    return 0;
}
