// The host build's register boundary, as seen by tests.
#ifndef SAE_HOST_BUS_H
#define SAE_HOST_BUS_H

namespace kelvo::sae {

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
