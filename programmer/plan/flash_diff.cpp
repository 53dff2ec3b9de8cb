/*
 * Lists the bytes in which flash differs from an image, working through the image block by block
 * in address order. Each block is first checked by CRC, and only a refused block is read back and
 * compared byte by byte, which keeps the slow reads few.
 */
#include "plan/flash_diff.h"

#include "plan/memory_reader.h"

#include <string>
#include <zlib.h>

namespace {

quint32 crc_of(const QByteArray& bytes) {
    return static_cast<quint32>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()),
                                      static_cast<uInt>(bytes.size())));
}

// Whether the chip finds `expected` in flash at `address`; "Verify error" is its no.
bool chip_agrees(KelvoLoader& loader, quint32 address, const QByteArray& expected) {
    try {
        loader.verify(address, static_cast<quint32>(expected.size()), crc_of(expected));
        return true;
    } catch (const CmdException& e) {
        if (std::string(e.what()) != loader_text::VERIFY_REFUSED)
            throw;
        return false;
    }
}

} // namespace

QVector<ByteDifference> find_differences(KelvoLoader& loader, const PlannedImage& image,
                                         int max_count, const std::atomic<bool>& keep_going) {
    QVector<ByteDifference> found;
    const int size = image.data.size();
    for (int offset = 0; offset < size && found.size() < max_count; offset += DIFF_BLOCK_SIZE) {
        if (!keep_going.load())
            break;
        // mid() shortens the last block: a 5000-byte image is checked as 2048, 2048 and 904 bytes.
        const QByteArray expected = image.data.mid(offset, DIFF_BLOCK_SIZE);
        const quint32 address = image.address + static_cast<quint32>(offset);
        if (chip_agrees(loader, address, expected))
            continue;
        QByteArray chip;
        // A stop during the read drops this block's partial bytes; differences from earlier blocks
        // are still returned.
        if (read_memory(loader, address, static_cast<quint32>(expected.size()), chip, keep_going) ==
            ReadOutcome::stopped)
            break;
        // The limit is tested again here because one block can hold more differences than are
        // still wanted.
        for (int i = 0; i < expected.size() && found.size() < max_count; ++i)
            if (chip[i] != expected[i])
                found.push_back({address + static_cast<quint32>(i), static_cast<quint8>(chip[i]),
                                 static_cast<quint8>(expected[i])});
    }
    return found;
}
