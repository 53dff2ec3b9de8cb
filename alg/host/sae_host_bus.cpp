// The host build's side of the register boundary: the register proxies of algorithm.h and SAE_RAM
// hand every access to the engine model.
#include "sae_host_bus.h"

#include <string.h>

#include <cstddef>
#include <cstdint>

#include "algorithm.h"
#include "sae_engine.h"

NORVA_SAE_TypeDef sae_host_registers;

namespace {

bool preserve_stack = false;

// How far below the caller the model's frames reach: GMP's temporaries for the big-integer
// commands, a few frames for everything else.
constexpr std::size_t kHeavyStackBytes = 64 * 1024;
constexpr std::size_t kLightStackBytes = 8 * 1024;
// This function's own frame and the copy's return address lie above the saved area.
constexpr std::size_t kMarginBytes = 512;
U8 saved_stack[kHeavyStackBytes];

unsigned offset_of(const SaeRegister* reg) {
    return static_cast<unsigned>(reinterpret_cast<const char*>(reg) -
                                 reinterpret_cast<const char*>(&sae_host_registers));
}

// Commands that the model computes with more than a few words of stack.
bool heavy(unsigned offset, UINT32 value) {
    return offset == SAE_GPR0_OFFSET && (value & SAE_GPR0_BUSY) != 0 &&
           (value & SAE_GPR0_OP_MASK) > (PKA_CMD_CMP & SAE_GPR0_OP_MASK);
}

// Ends the library's run when the model has found it running away.
void stop_if_runaway(kelvo::sae::EngineModel& model) {
    if (model.take_runaway()) {
        throw kelvo::sae::RunawayWork(model.breaches().back());
    }
}

__attribute__((noinline)) void write_to_model(unsigned offset, UINT32 value) {
    kelvo::sae::EngineModel& model = kelvo::sae::EngineModel::instance();
    model.on_register_write(offset, value);
    stop_if_runaway(model);
}

__attribute__((noinline)) UINT32 read_from_model(unsigned offset) {
    kelvo::sae::EngineModel& model = kelvo::sae::EngineModel::instance();
    const UINT32 value = model.on_register_read(offset);
    stop_if_runaway(model);
    return value;
}

// The stack area below the calling frame that the model may use. Reading and writing below the
// stack pointer is what this is for: the area is dead to the library, as on the chip.
U8* area_below(volatile const U8* marker, std::size_t bytes) {
    return reinterpret_cast<U8*>(reinterpret_cast<uintptr_t>(marker) - kMarginBytes - bytes);
}

} // namespace

namespace kelvo::sae {

void set_stack_preserving(bool on) {
    preserve_stack = on;
}

__attribute__((no_sanitize_address)) void call_preserving_stack(void (*f)(void*), void* arg) {
    if (!preserve_stack) {
        f(arg);
        return;
    }
    volatile U8 marker = 0;
    U8* area = area_below(&marker, kHeavyStackBytes);
    for (std::size_t i = 0; i < kHeavyStackBytes; ++i) {
        saved_stack[i] = area[i];
    }
    f(arg);
    for (std::size_t i = 0; i < kHeavyStackBytes; ++i) {
        area[i] = saved_stack[i];
    }
}

} // namespace kelvo::sae

__attribute__((no_sanitize_address)) void sae_host_register_write(SaeRegister* reg, UINT32 value) {
    const unsigned offset = offset_of(reg);
    if (!preserve_stack) {
        write_to_model(offset, value);
        return;
    }
    volatile U8 marker = 0;
    const std::size_t bytes = heavy(offset, value) ? kHeavyStackBytes : kLightStackBytes;
    U8* area = area_below(&marker, bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        saved_stack[i] = area[i];
    }
    write_to_model(offset, value);
    for (std::size_t i = 0; i < bytes; ++i) {
        area[i] = saved_stack[i];
    }
}

__attribute__((no_sanitize_address)) UINT32 sae_host_register_read(const SaeRegister* reg) {
    const unsigned offset = offset_of(reg);
    if (!preserve_stack) {
        return read_from_model(offset);
    }
    volatile U8 marker = 0;
    U8* area = area_below(&marker, kLightStackBytes);
    for (std::size_t i = 0; i < kLightStackBytes; ++i) {
        saved_stack[i] = area[i];
    }
    const UINT32 value = read_from_model(offset);
    for (std::size_t i = 0; i < kLightStackBytes; ++i) {
        area[i] = saved_stack[i];
    }
    return value;
}

U8* sae_host_memory() {
    return kelvo::sae::EngineModel::instance().memory();
}
