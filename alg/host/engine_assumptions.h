// What the chip library relies on the engine keeping, in one place.
//
// The engine's documentation names, for each command, its result; what a command leaves in the
// other areas of the data memory is not promised. The model therefore scrambles, when a command
// finishes, every byte that is neither written as its result nor kept by one of the assumptions
// below. Each assumption quotes the engine documentation's own words that grant it; anything the
// library relies on beyond this list shows as junk in a test, as it would on a board.
#ifndef ENGINE_ASSUMPTIONS_H
#define ENGINE_ASSUMPTIONS_H

#include <cstdint>
#include <vector>

namespace kelvo::sae {

struct Assumption {
    const char* what;               // what is kept, in the model's words
    std::vector<uint32_t> commands; // the commands (SAEGPR0 with the start bit) that keep it
    bool hash_unit;                 // the commands are hash blocks (SAECR selects the hash unit)
    unsigned offset, size;          // the kept bytes; size 0: the Montgomery state, not memory
    const char* granted_by;         // the documentation's words
};

// Every assumption, in the order the library meets them.
const std::vector<Assumption>& engine_assumptions();

struct KeptArea {
    unsigned offset, size;
};

// The memory a finished command keeps besides its result (hash_unit: a hash block).
std::vector<KeptArea> kept_areas(uint32_t command, bool hash_unit);

// Whether the Montgomery pre-computation in force survives the command.
bool keeps_montgomery_state(uint32_t command);

} // namespace kelvo::sae

#endif // ENGINE_ASSUMPTIONS_H
