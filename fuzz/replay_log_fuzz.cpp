// The virtual register's reader of byte logs (veresk_emu::parse_replay, behind --replay)
// on any text: it takes a log or refuses it with one line that names where, and what it
// takes plays back in time order.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    veresk_emu::ReplayScript script;
    try {
        script = veresk_emu::parse_replay(text, "log");
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        FUZZ_CHECK(message.starts_with("log:"));
        // What it quotes of the file is escaped: the message stays one line of text.
        for (const char c : message) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        return 0;
    }
    for (const auto& [number, writes] : script.replies) {
        FUZZ_CHECK(number >= 1 && number <= script.transmissions);
        FUZZ_CHECK(!writes.empty());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            FUZZ_CHECK(writes[i].reply == (i == 0));  // one reply, then its extra bytes
            FUZZ_CHECK(writes[i].after.count() >= 0);
            if (i > 0) FUZZ_CHECK(writes[i].after >= writes[i - 1].after);
        }
        const auto plan = veresk_emu::replay_plan(script, number);
        FUZZ_CHECK(plan.writes == writes && plan.done == writes.back().after);
    }
    FUZZ_CHECK(veresk_emu::replay_plan(script, script.transmissions + 1).writes.empty());
    return 0;
}
