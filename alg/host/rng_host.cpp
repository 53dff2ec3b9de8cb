// Host random number driver: getrandom(2) or a seeded stream. See rng_host.h.
#include "rng_host.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "rng.h"

namespace kelvo::rng {
namespace {

struct State {
    std::function<void(uint8_t*, std::size_t)> fill;
    uint64_t draws = 0;
    uint64_t inits = 0;
    uint8_t mode = 0;
    uint8_t rate = 0;
};

// Built on first use, so a draw made during another file's static initialisation still finds a
// constructed state.
State& state() {
    static State s;
    return s;
}

// A driver that cannot draw must not hand out predictable bytes: stop the process.
void os_fill(uint8_t* buf, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // getrandom may return fewer bytes than asked. If 300 are wanted and 256 arrive, the next
        // pass asks for the other 44.
        ssize_t got = getrandom(buf + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("getrandom");
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

void use_os() {
    state().fill = nullptr;
}

void seed(uint64_t seed) {
    // Copies of the std::function share this engine through the pointer, so they continue one
    // stream instead of each repeating it.
    auto engine = std::make_shared<std::mt19937_64>(seed);
    state().fill = [engine](uint8_t* buf, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // Each byte uses one whole engine output, so the stream does not depend on how draws
            // are split: 3 bytes and then 5 equal one draw of 8.
            buf[i] = static_cast<uint8_t>((*engine)() >> 56);
        }
    };
}

void set_source(std::function<void(uint8_t*, std::size_t)> fill) {
    state().fill = std::move(fill);
}

uint64_t draw_calls() {
    return state().draws;
}

uint64_t init_calls() {
    return state().inits;
}

void last_init_args(uint8_t* mode, uint8_t* rate) {
    *mode = state().mode;
    *rate = state().rate;
}

void reset_counts() {
    state().draws = 0;
    state().inits = 0;
}

} // namespace kelvo::rng

// Leaves the source alone, so a seed set before the library initialises the generator stays in
// force.
extern "C" U8 rng_init(U8 mode, U8 rate) {
    auto& s = kelvo::rng::state();
    s.inits++;
    s.mode = mode;
    s.rate = rate;
    return 0;
}

extern "C" U8 rng_get_rand(U8* buf, U16 count) {
    auto& s = kelvo::rng::state();
    // Counts calls, not bytes, so a draw of zero bytes counts too.
    s.draws++;
    if (s.fill) {
        s.fill(buf, count);
    } else {
        kelvo::rng::os_fill(buf, count);
    }
    return 0;
}
