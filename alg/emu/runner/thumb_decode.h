// Just enough Thumb-2 decoding for the runner: instruction lengths (to count the instructions of a
// translated block) and the multi-word loads and stores that a Cortex-M4 refuses at an address
// that is not word-aligned (LDRD/STRD, LDM/STM, LDREX/STREX). The emulator lets those pass, so the
// runner checks their address itself before each one runs.
#ifndef KELVO_EMU_THUMB_DECODE_H
#define KELVO_EMU_THUMB_DECODE_H

#include <cstdint>
#include <optional>

namespace kelvo::emu {

// 4 for the first halfword of a 32-bit instruction, else 2.
inline unsigned thumb_length(uint16_t first) {
    unsigned top = first >> 11;
    return top == 0x1D || top == 0x1E || top == 0x1F ? 4 : 2;
}

// An IT (if-then) instruction: executed, but the emulator's per-instruction hook never sees it.
inline bool is_if_then(uint16_t hw) {
    return (hw & 0xFF00) == 0xBF00 && (hw & 0x000F) != 0;
}

// A multi-word access whose address the CPU needs word-aligned: base register, and how the
// address follows from it (offset added before the access; for decrement-before, the register
// list's size subtracted).
struct MultiWordAccess {
    unsigned base;        // register number of the base
    int32_t offset;       // added to the base to give the first address
    const char* mnemonic; // for the fault message
};

// The access of the instruction (hw1, hw2 for a 32-bit one), or none. Accesses based on SP are left
// out: the Cortex-M4 keeps SP word-aligned in hardware. PC-relative ones align the PC themselves.
inline std::optional<MultiWordAccess> multi_word_access(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xF000) == 0xC000) { // LDM/STM (16-bit), increment after
        return MultiWordAccess{static_cast<unsigned>((hw1 >> 8) & 7), 0,
                               (hw1 & 0x0800) ? "LDM" : "STM"};
    }
    if (thumb_length(hw1) != 4) {
        return std::nullopt;
    }
    unsigned rn = hw1 & 0xF;
    if (rn == 13 || rn == 15) {
        return std::nullopt;
    }
    bool load = (hw1 & 0x0010) != 0;
    if ((hw1 & 0xFE40) == 0xE800) { // LDM/STM (32-bit)
        unsigned op = (hw1 >> 7) & 3;
        if (op == 1) {
            return MultiWordAccess{rn, 0, load ? "LDM" : "STM"};
        }
        if (op == 2) {
            int count = __builtin_popcount(hw2);
            return MultiWordAccess{rn, -4 * count, load ? "LDMDB" : "STMDB"};
        }
        return std::nullopt;
    }
    if ((hw1 & 0xFE40) == 0xE840) {
        bool pre = (hw1 & 0x0100) != 0;
        bool up = (hw1 & 0x0080) != 0;
        bool wback = (hw1 & 0x0020) != 0;
        if (!pre && !wback) { // exclusives and table branches
            unsigned op1 = (hw1 >> 7) & 3;
            if (op1 == 0) {
                return MultiWordAccess{rn, static_cast<int32_t>((hw2 & 0xFF) * 4),
                                       load ? "LDREX" : "STREX"};
            }
            return std::nullopt;
        }
        int32_t imm = static_cast<int32_t>((hw2 & 0xFF) * 4);
        return MultiWordAccess{rn, pre ? (up ? imm : -imm) : 0, load ? "LDRD" : "STRD"};
    }
    return std::nullopt;
}

} // namespace kelvo::emu

#endif // KELVO_EMU_THUMB_DECODE_H
