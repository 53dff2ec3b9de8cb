#include "plan/flash_diff.h"

#include "plan/chip_check.h"
#include "plan/memory_reader.h"

QVector<ByteDifference> find_differences(KelvoLoader& loader, const PlannedImage& image,
                                         int max_count, const std::atomic<bool>& keep_going) {
    QVector<ByteDifference> found;
    const int size = image.data.size();
    for (int offset = 0; offset < size && found.size() < max_count; offset += DIFF_BLOCK_SIZE) {
        if (!keep_going.load())
            break;
        const QByteArray expected = image.data.mid(offset, DIFF_BLOCK_SIZE);
        const quint32 address = image.address + static_cast<quint32>(offset);
        if (chip_holds(loader, address, expected.constData(), expected.size()))
            continue;
        QByteArray chip;
        if (read_memory(loader, address, static_cast<quint32>(expected.size()), chip, keep_going) ==
            ReadOutcome::stopped)
            break;
        for (int i = 0; i < expected.size() && found.size() < max_count; ++i)
            if (chip[i] != expected[i])
                found.push_back({address + static_cast<quint32>(i), static_cast<quint8>(chip[i]),
                                 static_cast<quint8>(expected[i])});
    }
    return found;
}
