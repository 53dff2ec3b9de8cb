// The host build's side of the register boundary: the register proxies of algorithm.h and SAE_RAM
// hand every access to the engine model.
#include "algorithm.h"
#include "sae_engine.h"

NORVA_SAE_TypeDef sae_host_registers;

namespace {

unsigned offset_of(const SaeRegister* reg) {
    return static_cast<unsigned>(reinterpret_cast<const char*>(reg) -
                                 reinterpret_cast<const char*>(&sae_host_registers));
}

} // namespace

void sae_host_register_write(SaeRegister* reg, UINT32 value) {
    kelvo::sae::EngineModel::instance().on_register_write(offset_of(reg), value);
}

UINT32 sae_host_register_read(const SaeRegister* reg) {
    return kelvo::sae::EngineModel::instance().on_register_read(offset_of(reg));
}

U8* sae_host_memory() {
    return kelvo::sae::EngineModel::instance().memory();
}
