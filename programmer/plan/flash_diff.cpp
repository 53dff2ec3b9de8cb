#include "plan/flash_diff.h"

#include "plan/chip_check.h"
#include "plan/crc_search.h"
#include "plan/memory_reader.h"

QVector<ByteDifference> find_differences(KelvoLoader& loader, const PlannedImage& image,
                                         int max_count, const std::atomic<bool>& keep_going) {
    QVector<ByteDifference> found;
    const int size = image.data.size();
    QVector<SearchPiece> blocks;
    for (int offset = 0; offset < size; offset += DIFF_BLOCK_SIZE)
        blocks.push_back({image.address + static_cast<quint32>(offset),
                          static_cast<quint32>(std::min<int>(DIFF_BLOCK_SIZE, size - offset)),
                          image.data.constData() + offset});
    SearchQuestions questions;
    questions.holds = [&loader](quint32 address, quint32 length, const char* bytes) {
        return chip_holds(loader, address, bytes, length);
    };
    questions.reads_blank = [&loader](quint32 address, quint32 length) {
        return chip_reads_blank(loader, address, length);
    };
    const SearchResult search = find_changed_pieces(blocks, questions, keep_going);
    if (!search.completed)
        return found;
    for (int b = 0; b < blocks.size() && found.size() < max_count; ++b) {
        if (search.states[b] == PieceState::same)
            continue;
        const SearchPiece& block = blocks[b];
        QByteArray chip;
        if (search.states[b] == PieceState::blank)
            chip = QByteArray(static_cast<int>(block.size), '\xFF'); // its CRC says so
        else if (read_memory(loader, block.address, block.size, chip, keep_going) ==
                 ReadOutcome::stopped)
            break;
        for (int i = 0; i < chip.size() && found.size() < max_count; ++i)
            if (chip[i] != block.bytes[i])
                found.push_back({block.address + static_cast<quint32>(i),
                                 static_cast<quint8>(chip[i]),
                                 static_cast<quint8>(block.bytes[i])});
    }
    return found;
}
