// libFuzzer targets for the firmware file readers, one build per reader (FIRMWARE_READER selects
// it): whatever the bytes, reading ends in runs that a plan can carry or in a FileError naming the
// file, never a crash, a hang or any other exception.

#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/srecord.h"
#include "jobs/FileError.h"

#include <cstdlib>
#include <cstring>

namespace {

const QString NAME = QStringLiteral("fuzz.in");

// Runs come in address order, each with bytes, none touching or overlapping the next, and all
// inside 32 bits.
void check_runs(const FlashPlan& plan) {
    quint64 previous_end = 0;
    for (int i = 0; i < plan.size(); ++i) {
        const PlannedImage& run = plan[i];
        const quint64 end = quint64{run.address} + static_cast<quint64>(run.data.size());
        if (run.data.isEmpty() || end > (quint64{1} << 32))
            std::abort();
        if (i > 0 && run.address <= previous_end)
            std::abort();
        if ((plan.size() == 1) != (run.name == NAME))
            std::abort();
        previous_end = end;
    }
}

MemoryRuns read(const QByteArray& content) {
#if FIRMWARE_READER == 1
    return parse_intel_hex(NAME, content);
#elif FIRMWARE_READER == 2
    return parse_srecord(NAME, content);
#else
    return parse_elf(NAME, content);
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try {
        check_runs(read(content).runs(NAME));
    } catch (const FileError& e) {
        if (std::strncmp(e.what(), "fuzz.in:", 8) != 0)
            std::abort();
    }
    return 0;
}
