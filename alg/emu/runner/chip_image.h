// An ELF image of the emulated chip as the runner needs it: the bytes to load, the symbols to call
// by name and the code ranges (from the ARM mapping symbols) to look through for instructions that
// need watching. Read with libelf; any problem with the file is an exception with its path.
#ifndef KELVO_EMU_CHIP_IMAGE_H
#define KELVO_EMU_CHIP_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvo::emu {

struct Segment {
    uint32_t address;
    std::vector<uint8_t> bytes; // file bytes, zero-filled to the segment's memory size
};

struct CodeRange {
    uint32_t begin; // first byte of Thumb code
    uint32_t end;   // one past the last
};

class ChipImage {
public:
    explicit ChipImage(const std::string& path);

    const std::string& path() const { return path_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<CodeRange>& code() const { return code_; }

    // Address of a global symbol; a function's carries the Thumb bit. Throws if there is none.
    uint32_t symbol(const std::string& name) const;
    // "name+0xoffset" of the function or object containing address, or the bare address.
    std::string describe(uint32_t address) const;
    // The halfword at address from the loaded segments (0 outside them).
    uint16_t halfword(uint32_t address) const;

private:
    std::string path_;
    std::vector<Segment> segments_;
    std::vector<CodeRange> code_;
    std::map<std::string, uint32_t> symbols_;
    std::map<uint32_t, std::pair<std::string, uint32_t>> extents_; // start -> name, size
};

} // namespace kelvo::emu

#endif // KELVO_EMU_CHIP_IMAGE_H
