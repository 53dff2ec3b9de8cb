#include "plan/memory_reader.h"

#include "plan/flash_plan.h"

#include <QtEndian>
#include <string>

namespace {

constexpr quint64 WORD = 4; // bytes per CMD_RDREG

} // namespace

ReadOutcome read_memory(KelvoLoader& loader, quint32 address, quint32 size, QByteArray& out,
                        const std::atomic<bool>& keep_going, const ReadProgress& progress) {
    out.clear();
    const quint64 end = quint64{address} + size;
    const quint64 first_word = address - address % WORD;
    out.reserve(static_cast<int>(size));
    for (quint64 word = first_word; word < end; word += WORD) {
        if (!keep_going.load())
            return ReadOutcome::stopped;
        quint32 value = 0;
        try {
            value = loader.read_reg(static_cast<quint32>(word));
        } catch (const CmdException& e) {
            if (!e.refused(bootloader::CMD_RDREG))
                throw;
            throw CmdException(e.kind(),
                               std::string(e.what()) + " at " + format_address(word).toStdString(),
                               e.command());
        }
        char bytes[WORD];
        qToLittleEndian(value, bytes); // memory order: the chip is little-endian
        const quint64 from = std::max<quint64>(word, address);
        const quint64 to = std::min<quint64>(word + WORD, end);
        out.append(bytes + (from - word), static_cast<int>(to - from));
        if (progress)
            progress(out.size());
    }
    return ReadOutcome::completed;
}
