// The host's random number driver behind rng_init/rng_get_rand (rng.h): the operating system's
// generator (getrandom) by default, or a reproducible stream for tests.
//
// Test hooks only; they are not thread-safe against concurrent draws (as on the chip, one engine
// sequence at a time draws).
#ifndef RNG_HOST_H
#define RNG_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo::rng {

// Draws from the operating system's generator (the default).
void use_os();
// Draws a reproducible stream determined by seed (not cryptographic: for tests and benchmarks).
void seed(uint64_t seed);
// Draws through fill(buf, count) (e.g. all zeros to test a retry limit); an empty function goes
// back to the operating system's generator.
void set_source(std::function<void(uint8_t* buf, std::size_t count)> fill);

// rng_get_rand calls since the process started (or the last reset_counts).
uint64_t draw_calls();
// rng_init calls and the arguments of the last one.
uint64_t init_calls();
void last_init_args(uint8_t* mode, uint8_t* rate);
void reset_counts();

} // namespace kelvo::rng

#endif // RNG_HOST_H
