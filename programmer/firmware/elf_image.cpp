/*
 * Turns the bytes of an ELF file into the memory runs to be flashed. The file is opened through
 * libelf and its kind, class, byte order, machine and type are checked before any segment is
 * looked at. Each loadable segment with file bytes is then bounds-checked and added at its
 * physical address, and the first problem ends the work with a FileError.
 */
#include "firmware/elf_image.h"

#include "file_error.h"

#include <gelf.h>
#include <libelf.h>
#include <memory>
#include <mutex>

namespace {

[[noreturn]] void fail(const QString& name, const QString& what) {
    throw FileError(name + QStringLiteral(": ") + what);
}

// With -1 libelf gives the text of its latest error, so this has to be called before another
// libelf call can replace it.
QString libelf_error() {
    return QString::fromLocal8Bit(elf_errmsg(-1));
}

// Lets unique_ptr call elf_end on every way out, including the exceptions thrown by fail.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

} // namespace

MemoryRuns parse_elf(const QString& name, const QByteArray& content) {
    // libelf requires elf_version before its other calls; call_once keeps concurrent first calls
    // from racing.
    static std::once_flag version_set;
    std::call_once(version_set, [] { elf_version(EV_CURRENT); });

    // libelf wants a writable buffer even for reading; it works on this copy in place.
    QByteArray image = content;
    // The handle refers to image's memory, so image is declared first and outlives it. The
    // non-const data() is what separates image from content's shared buffer.
    std::unique_ptr<Elf, ElfCloser> elf(
        elf_memory(image.data(), static_cast<size_t>(image.size())));
    if (!elf)
        fail(name, libelf_error());
    // elf_memory also accepts archives and unknown data, so a handle alone does not prove an ELF
    // file.
    if (elf_kind(elf.get()) != ELF_K_ELF)
        fail(name, QStringLiteral("not an ELF file"));
    if (gelf_getclass(elf.get()) != ELFCLASS32)
        fail(name, QStringLiteral("not a 32-bit ELF file"));
    const char* ident = elf_getident(elf.get(), nullptr);
    if (!ident || ident[EI_DATA] != ELFDATA2LSB)
        fail(name, QStringLiteral("not a little-endian ELF file; the chip is little-endian"));
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header))
        fail(name, libelf_error());
    if (header.e_machine != EM_ARM)
        fail(name, QStringLiteral("built for machine %1, not for ARM (%2)")
                       .arg(header.e_machine)
                       .arg(EM_ARM));
    // libelf reads the headers by its own idea of their size; a file that states another one was
    // not written by a linker, and its segments can't be trusted.
    if (header.e_phnum > 0 && header.e_phentsize != sizeof(Elf32_Phdr))
        fail(name, QStringLiteral("program header entries of %1 bytes, not %2")
                       .arg(header.e_phentsize)
                       .arg(sizeof(Elf32_Phdr)));
    if (header.e_type != ET_EXEC)
        fail(name,
             QStringLiteral("not an executable (ELF type %1); link it first").arg(header.e_type));
    // e_phnum has only 16 bits; this call also resolves the extended count that ELF keeps
    // elsewhere for larger tables.
    size_t count = 0;
    if (elf_getphdrnum(elf.get(), &count) != 0)
        fail(name, libelf_error());

    MemoryRuns runs;
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &segment))
            fail(name, libelf_error());
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0)
            continue;
        // The number is the index in the program header table, counting skipped entries too.
        const QString origin = QStringLiteral("segment %1").arg(i);
        // A 32-bit file's fields are 32-bit, so these sums can't wrap in 64 bits.
        if (segment.p_offset + segment.p_filesz > static_cast<quint64>(content.size()))
            fail(name, origin + QStringLiteral(": its bytes lie beyond the end of the file"));
        // Ending exactly at the top is allowed: 0x100 bytes at 0xFFFFFF00 sum to 2^32 and pass,
        // one byte more is refused.
        if (segment.p_paddr + segment.p_filesz > (quint64{1} << 32))
            fail(name, origin + QStringLiteral(": passes the 32-bit address space"));
        // mid silently shortens a range that passes the end, so the bounds check must come first.
        const QByteArray bytes =
            content.mid(static_cast<int>(segment.p_offset), static_cast<int>(segment.p_filesz));
        // The index goes in as the run's tag, and on an overlap the earlier segment's tag comes
        // back for the message.
        const std::optional<int> earlier = runs.add(segment.p_paddr, bytes, static_cast<int>(i));
        if (earlier)
            fail(name, origin + QStringLiteral(" overlaps segment %1").arg(*earlier));
        if (runs.size() > MAX_FIRMWARE_DATA)
            fail(name, too_much_data_text());
    }
    if (runs.empty())
        fail(name, QStringLiteral("no loadable segment with bytes in the file"));
    return runs;
}
