#include "plan/memory_reader.h"

#include "plan/chip_check.h"
#include "plan/crc_search.h"
#include "plan/flash_plan.h"

#include <QtEndian>
#include <optional>
#include <string>

namespace {

constexpr quint64 WORD = 4;           // bytes per CMD_RDREG
constexpr quint64 BLANK_BLOCK = 2048; // bytes asked at a time whether they read erased

// The blocks of [first_word, end_word) that the chip's CRC shows erased, by the CRC search over
// 2 KiB blocks: a flash that is mostly blank is mostly not read word by word. Only for a range in
// flash, where CMD_VERIFY reads; elsewhere every block is read. Empty when stopped.
std::optional<QVector<bool>> blank_blocks(KelvoLoader& loader, quint64 first_word, quint64 end_word,
                                          QVector<SearchPiece>& blocks,
                                          const std::atomic<bool>& keep_going) {
    static const QByteArray erased(static_cast<int>(BLANK_BLOCK), '\xFF');
    for (quint64 at = first_word; at < end_word;) {
        const quint64 next = std::min(end_word, (at / BLANK_BLOCK + 1) * BLANK_BLOCK);
        blocks.push_back(
            {static_cast<quint32>(at), static_cast<quint32>(next - at), erased.constData()});
        at = next;
    }
    QVector<bool> blank(blocks.size(), false);
    const quint64 flash_end = quint64{bootloader::FLASH_BASE} + bootloader::FLASH_SIZE_LARGE;
    if (first_word < bootloader::FLASH_BASE || end_word > flash_end)
        return blank;
    SearchQuestions questions;
    questions.holds = [&loader](quint32 address, quint32 size, const char*) {
        return chip_reads_blank(loader, address, size);
    };
    questions.reads_blank = [&loader](quint32 address, quint32 size) {
        return chip_reads_blank(loader, address, size);
    };
    const SearchResult found = find_changed_pieces(blocks, questions, keep_going);
    if (!found.completed)
        return std::nullopt;
    for (int i = 0; i < blocks.size(); ++i)
        blank[i] = found.states[i] == PieceState::same;
    return blank;
}

quint32 read_word(KelvoLoader& loader, quint64 word) {
    try {
        return loader.read_reg(static_cast<quint32>(word));
    } catch (const CmdException& e) {
        if (!e.refused(bootloader::CMD_RDREG))
            throw;
        throw CmdException(e.kind(),
                           std::string(e.what()) + " at " + format_address(word).toStdString(),
                           e.command());
    }
}

} // namespace

ReadOutcome read_memory(KelvoLoader& loader, quint32 address, quint32 size, QByteArray& out,
                        const std::atomic<bool>& keep_going, const ReadProgress& progress) {
    out.clear();
    const quint64 end = quint64{address} + size;
    const quint64 first_word = address - address % WORD;
    const quint64 end_word = (end + WORD - 1) / WORD * WORD;
    out.reserve(static_cast<int>(size));
    QVector<SearchPiece> blocks;
    const std::optional<QVector<bool>> blank =
        blank_blocks(loader, first_word, end_word, blocks, keep_going);
    if (!blank)
        return ReadOutcome::stopped;
    for (int b = 0; b < blocks.size(); ++b) {
        const quint64 block_end = quint64{blocks[b].address} + blocks[b].size;
        if ((*blank)[b]) {
            const quint64 from = std::max<quint64>(blocks[b].address, address);
            const quint64 to = std::min<quint64>(block_end, end);
            out.append(QByteArray(static_cast<int>(to - from), '\xFF'));
            if (progress)
                progress(out.size());
            continue;
        }
        for (quint64 word = blocks[b].address; word < block_end; word += WORD) {
            if (!keep_going.load())
                return ReadOutcome::stopped;
            char bytes[WORD];
            qToLittleEndian(read_word(loader, word), bytes); // memory order: little-endian
            const quint64 from = std::max<quint64>(word, address);
            const quint64 to = std::min<quint64>(word + WORD, end);
            out.append(bytes + (from - word), static_cast<int>(to - from));
            if (progress)
                progress(out.size());
        }
    }
    return ReadOutcome::completed;
}
