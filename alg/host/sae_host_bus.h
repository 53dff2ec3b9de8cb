// The host build's register boundary, as seen by tests.
#ifndef SAE_HOST_BUS_H
#define SAE_HOST_BUS_H

#include <stdexcept>

namespace kelvo::sae {

// Thrown out of the library by the register access that found the engine model's budget of
// commands spent, or a register polled without end (see EngineModel::set_command_budget): the
// library has no time-outs of its own, so this is what ends a search that would never end. Its
// text is the model's breach, naming the work that did not end.
class RunawayWork : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine computes in its own circuits; the model computes on the CPU's stack, below the
// library's frames, and so overwrites what the library left there. With this on (off by default:
// it costs a copy of the stack below every register access) each access restores that stack
// afterwards, as the chip would leave it: a test that scans the stack for secrets then finds
// exactly what the library left, neither the model's data nor less than the library's.
void set_stack_preserving(bool on);

// Runs f(arg); with stack preserving on, the stack below the caller is restored afterwards, as the
// host platform's stand-ins for chip-side code (the CRT exponentiation) run in the host's own
// memory on the chip, not on the library's stack.
void call_preserving_stack(void (*f)(void*), void* arg);

} // namespace kelvo::sae

#endif // SAE_HOST_BUS_H
