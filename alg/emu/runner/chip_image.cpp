// Loading the emulated chip's ELF image with libelf. See chip_image.h.
#include "chip_image.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kelvo::emu {
namespace {

// Reads an ELF file, checks that it is a 32-bit ARM executable and keeps what a runner needs from
// it. The constructor does all the parsing: program headers give the bytes to load, symbol tables
// give names, extents and the marks where Thumb code starts, and the code ranges come last because
// the final one may end where the image ends. After that the object only answers queries from the
// stored copies. The libelf handle does not outlive the constructor, and a file that fails a check
// leaves no object behind, since the constructor throws.
struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

} // namespace

ChipImage::ChipImage(const std::string& path) : path_(path) {
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("chip image " + path + ": " + why);
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot be opened");
    }
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // libelf requires this call before its other functions are used, so it precedes elf_memory.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail("libelf is out of date");
    }
    // elf_memory works on the caller's buffer without taking it over. file is declared first and
    // so destroyed last, which keeps the bytes alive as long as elf.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(file.data(), file.size()));
    GElf_Ehdr ehdr;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &ehdr) == nullptr) {
        fail("not an ELF file");
    }
    if (ehdr.e_machine != EM_ARM || gelf_getclass(elf.get()) != ELFCLASS32 ||
        ehdr.e_type != ET_EXEC) {
        fail("not a 32-bit ARM executable");
    }

    size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) {
        fail("no program headers");
    }
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD ||
            ph.p_memsz == 0) {
            continue;
        }
        if (ph.p_offset + ph.p_filesz > file.size() || ph.p_filesz > ph.p_memsz) {
            fail("a segment lies outside the file");
        }
        // The physical address is the load address. For data that is linked to run in RAM but
        // stored in flash, this takes the place in flash.
        Segment seg{
            static_cast<uint32_t>(ph.p_paddr),
            std::vector<uint8_t>(file.begin() + static_cast<long>(ph.p_offset),
                                 file.begin() + static_cast<long>(ph.p_offset + ph.p_filesz))};
        seg.bytes.resize(ph.p_memsz, 0);
        segments_.push_back(std::move(seg));
    }
    if (segments_.empty()) {
        fail("nothing to load");
    }

    std::vector<std::pair<uint32_t, bool>> mapping; // address, starts Thumb code
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(scn, nullptr);
        size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t i = 0; data && i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                continue;
            }
            const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0' || sym.st_shndx == SHN_UNDEF) {
                continue;
            }
            auto value = static_cast<uint32_t>(sym.st_value);
            std::string n(name);
            if (n == "$t" || n.rfind("$t.", 0) == 0) {
                mapping.emplace_back(value, true);
            } else if (n == "$d" || n.rfind("$d.", 0) == 0) {
                mapping.emplace_back(value, false);
            }
            int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_OBJECT) {
                continue;
            }
            // Local symbols are left out of the lookup by name, since several source files may
            // each have a static function of the same name. They still get an extent below, so
            // describe() can name them.
            if (GELF_ST_BIND(sym.st_info) != STB_LOCAL) {
                symbols_[n] = value;
            }
            extents_[value & ~1u] = {n, static_cast<uint32_t>(sym.st_size)};
        }
    }

    // At equal addresses false sorts before true, so a data mark that coincides with a Thumb mark
    // yields to it.
    std::sort(mapping.begin(), mapping.end());
    uint32_t image_end = 0;
    for (const Segment& s : segments_) {
        image_end = std::max(image_end, s.address + static_cast<uint32_t>(s.bytes.size()));
    }
    for (size_t i = 0; i < mapping.size(); ++i) {
        if (!mapping[i].second) {
            continue;
        }
        // A Thumb range runs to the next mark of either kind. Marks $t at 0x100, $d at 0x140 and
        // $t at 0x150 with an image end of 0x200 give 0x100 to 0x140 and 0x150 to 0x200.
        uint32_t end = i + 1 < mapping.size() ? mapping[i + 1].first : image_end;
        if (end > mapping[i].first) {
            code_.push_back({mapping[i].first, end});
        }
    }
    if (code_.empty()) {
        fail("no Thumb code mapping symbols");
    }
}

uint32_t ChipImage::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) {
        throw std::runtime_error("chip image " + path_ + ": no symbol " + name);
    }
    return it->second;
}

std::string ChipImage::describe(uint32_t address) const {
    auto it = extents_.upper_bound(address);
    if (it != extents_.begin()) {
        --it;
        uint32_t off = address - it->first;
        // A symbol of size 0 counts as one byte long, so its exact address still gets a name. With
        // a start of 0x100 and a size of 0x20, address 0x11e prints as +0x1e and 0x120 prints
        // bare.
        if (off < std::max<uint32_t>(it->second.second, 1)) {
            std::ostringstream s;
            s << it->second.first << "+0x" << std::hex << off << " (" << hex(address) << ")";
            return s.str();
        }
    }
    return hex(address);
}

uint16_t ChipImage::halfword(uint32_t address) const {
    for (const Segment& s : segments_) {
        if (address >= s.address && address + 2 <= s.address + s.bytes.size()) {
            const uint8_t* p = s.bytes.data() + (address - s.address);
            // The image is little-endian: bytes 0x34, 0x12 give 0x1234.
            return static_cast<uint16_t>(p[0] | p[1] << 8);
        }
    }
    return 0;
}

} // namespace kelvo::emu
