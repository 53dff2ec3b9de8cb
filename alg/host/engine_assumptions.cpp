// The engine assumptions of the chip library, each with the words that grant it. See
// engine_assumptions.h.
#include "engine_assumptions.h"

#include <algorithm>

#include "algorithm.h" // offsets, sizes and command codes only

namespace kelvo::sae {

namespace {

// The two exponentiation uses differ only in their PKA_MEXP_T bits, and the lookup compares
// complete command words, so an entry that covers both uses has to name both constants. A word
// with one more bit set matches neither.
constexpr uint32_t kMexpKeygen = PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN;
constexpr uint32_t kMexpGeneral = PKA_CMD_MEXP | PKA_MEXP_T_GENERAL;
constexpr uint32_t kHashBlock = 0; // hash blocks are told apart by hash_unit, not by the word

} // namespace

// The list is a local static, built at the first call and handed out by reference, because
// kept_areas and keeps_montgomery_state walk it after each finished command and a long run issues
// thousands. An entry meant for memory needs a size above 0, or kept_areas skips it and
// keeps_montgomery_state takes it instead.
const std::vector<Assumption>& engine_assumptions() {
    static const std::vector<Assumption> list = {
        {"PKA_A_AREA, in place, across add, subtract and the shifts",
         {PKA_CMD_ADD, PKA_CMD_SUB, PKA_CMD_LSHIFT, PKA_CMD_RSHIFT},
         false,
         PKA_A_OFFSET,
         PKA_A_SIZE,
         "Consecutive primitives can then work on A in place without copying it out"},
        {"PKA_B_AREA (the modulus of the bit-serial division) across add, subtract and the shifts",
         {PKA_CMD_ADD, PKA_CMD_SUB, PKA_CMD_LSHIFT, PKA_CMD_RSHIFT},
         false,
         PKA_B_OFFSET,
         PKA_B_SIZE,
         "`s` is A holding the running remainder, `sbytelen` its length, `tp` is B holding p"},
        {"PKA_A_AREA across a compare (the power compared with 1, then with n - 1)",
         {PKA_CMD_CMP},
         false,
         PKA_A_OFFSET,
         PKA_A_SIZE,
         "If `pka_cmp_calc(pbytelen, pbytelen)` returns 0 (y = 1), the round passes [...] Copy n "
         "to `PKA_B_AREA` and clear its lowest bit (n - 1). If `pka_cmp_calc(pbytelen, pbytelen)` "
         "returns 0 (y = n - 1), the round passes"},
        {"PKA_N_AREA across the Montgomery pre-computation and parameter load",
         {PKA_CMD_MGMR_CALC, PKA_CMD_MGMR_INIT},
         false,
         PKA_N_OFFSET,
         PKA_N_SIZE,
         "Every sequence that uses `PKA_CMD_MGMR_CALC` copies N into `PKA_N_AREA` before it"},
        {"PKA_A_AREA across the Montgomery pre-computation and parameter load",
         {PKA_CMD_MGMR_CALC, PKA_CMD_MGMR_INIT},
         false,
         PKA_A_OFFSET,
         PKA_A_SIZE,
         "A may already be in place before it"},
        {"PKA_N_AREA across an exponentiation (the key's round trip runs two on one modulus)",
         {kMexpKeygen, kMexpGeneral},
         false,
         PKA_N_OFFSET,
         PKA_N_SIZE,
         "copy d (`nbytelen` bytes) to `PKA_E_AREA` [...] `pka_mexp_calc` with 0x24, `nbitlen`, "
         "`dbitlen` (A <- (m^e)^d mod n, on the same pre-computation)"},
        {"PKA_A_AREA beyond the result of a multiply",
         {PKA_CMD_MUL},
         false,
         PKA_A_OFFSET,
         PKA_A_SIZE,
         "When (`abitlen` + `bbitlen` + 7) / 8 is smaller than that, the last byte written is 0"},
        {"the Montgomery pre-computation across exponentiations, modular multiplies, compares and "
         "left shifts for the same modulus",
         {kMexpKeygen, kMexpGeneral, PKA_CMD_MODMUL, PKA_CMD_CMP, PKA_CMD_LSHIFT},
         false,
         0,
         0,
         "No new pre-computation: the one of step 8 serves, the modulus being the same; several of "
         "them may follow one pre-computation"},
        {"the dividend (and the divisor) across divisions",
         {SAE_CMD_DIV},
         false,
         SAE_DIV_OFFSET,
         SAE_DIV_OUT_OFFSET - SAE_DIV_OFFSET,
         "The dividend stays loaded for all 53 divisions."},
        {"PKA_A_AREA across divisions (zero from the last clear, for the Fermat base)",
         {SAE_CMD_DIV},
         false,
         PKA_A_OFFSET,
         PKA_A_SIZE,
         "run on the memory that the preceding steps left (the loaded divisor and dividend words, "
         "a "
         "zero `PKA_A_AREA` beyond the Fermat base, the pre-computation of step 8)"},
        {"the SHA-512 round constants across hash blocks",
         {kHashBlock},
         true,
         SAE_HASH_K_OFFSET,
         SAE_HASH_K_SIZE,
         "The 640 bytes of round constants are copied into engine memory once per init."},
    };
    return list;
}

namespace {

// The unit is matched first, then the command word. For a hash entry the word is not looked at:
// kHashBlock is 0, which no started command equals, so a comparison would never match.
bool names(const Assumption& a, uint32_t command, bool hash_unit) {
    if (a.hash_unit != hash_unit) {
        return false;
    }
    return hash_unit ||
           std::find(a.commands.begin(), a.commands.end(), command) != a.commands.end();
}

} // namespace

// Spans come back in list order and may overlap; the caller sorts and merges them and adds the
// bytes the command wrote. An add yields the A and B areas, a Montgomery pre-computation N and A.
// A command that no entry names yields an empty list, so nothing beyond its result survives.
std::vector<KeptArea> kept_areas(uint32_t command, bool hash_unit) {
    std::vector<KeptArea> kept;
    for (const Assumption& a : engine_assumptions()) {
        if (a.size > 0 && names(a, command, hash_unit)) {
            kept.push_back({a.offset, a.size});
        }
    }
    return kept;
}

// Looks at the size 0 entries alone: a compare or a left shift answers true, an add, a multiply or
// a division false. The two commands that set up the Montgomery state also answer false, so the
// caller has to exempt them itself.
bool keeps_montgomery_state(uint32_t command) {
    for (const Assumption& a : engine_assumptions()) {
        if (a.size == 0 && names(a, command, false)) {
            return true;
        }
    }
    return false;
}

} // namespace kelvo::sae
