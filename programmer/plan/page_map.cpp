/*
 * Cuts every image of a plan at page boundaries and groups the pieces by page. The PageMap
 * constructor builds two linked views: the touched pages in address order, and for each image its
 * positions in that list. segment_of and erase_ranges take those positions, not page numbers.
 */
#include "plan/page_map.h"

#include "bootloader_protocol.h"

#include <QMap>
#include <algorithm>
#include <cstring>

bool valid_page_size(quint64 size) {
    // The minimum already rules out 0, which would pass the bit test.
    return size >= MIN_PAGE_SIZE && size <= MAX_PAGE_SIZE && (size & (size - 1)) == 0;
}

PageMap::PageMap(const FlashPlan& plan, quint32 page_size) : pages_of_(plan.size()) {
    // QMap iterates by ascending key, so pages_ ends up in address order whatever order the plan
    // lists its images in.
    QMap<quint64, PlanPage> by_index;
    for (int image = 0; image < plan.size(); ++image) {
        const quint64 start = plan[image].address;
        const quint64 end = start + static_cast<quint64>(plan[image].data.size());
        for (quint64 at = start; at < end;) {
            const quint64 index = at / page_size;
            // With 2048-byte pages, 0x300 bytes at 0x08000700 split into 0x100 bytes at offset 0
            // and 0x200 at offset 0x100.
            const quint64 page_end = std::min(end, (index + 1) * page_size);
            PlanPage& page = by_index[index];
            page.index = index;
            page.segments.push_back({image, static_cast<quint32>(at),
                                     static_cast<quint32>(page_end - at),
                                     static_cast<int>(at - start)});
            at = page_end;
        }
    }
    for (PlanPage& page : by_index) {
        std::sort(page.segments.begin(), page.segments.end(),
                  [](const PageSegment& a, const PageSegment& b) { return a.address < b.address; });
        // pages_.size() is the position this page is about to get, so this must run before the
        // push_back below.
        for (const PageSegment& segment : page.segments)
            pages_of_[segment.image].push_back(pages_.size());
        pages_.push_back(page);
    }
}

const PageSegment& PageMap::segment_of(int image, int page) const {
    for (const PageSegment& segment : pages_[page].segments)
        if (segment.image == image)
            return segment;
    // Callers must pass a position taken from pages_of(image); any other pair is undefined
    // behaviour.
    Q_UNREACHABLE();
}

QVector<PageSegment> chunks_of(const PageSegment& segment) {
    QVector<PageSegment> chunks;
    const quint64 end = quint64{segment.address} + segment.size;
    for (quint64 at = segment.address; at < end;) {
        const quint64 chunk_end =
            std::min(end, (at / bootloader::FLASH_CHUNK_SIZE + 1) * bootloader::FLASH_CHUNK_SIZE);
        chunks.push_back({segment.image, static_cast<quint32>(at),
                          static_cast<quint32>(chunk_end - at),
                          segment.offset + static_cast<int>(at - segment.address)});
        at = chunk_end;
    }
    return chunks;
}

QVector<FlashRange> erase_ranges(const PageMap& map, const QVector<int>& pages) {
    QVector<FlashRange> ranges;
    for (int position : pages) {
        for (const PageSegment& segment : map.pages()[position].segments) {
            // Only the last range is compared, so merging relies on ascending positions.
            if (!ranges.isEmpty() && ranges.back().end() == segment.address)
                ranges.back().size += segment.size;
            else
                ranges.push_back({segment.address, segment.size});
        }
    }
    return ranges;
}

bool all_blank(const char* data, int size) {
    return std::all_of(data, data + size, [](char c) { return c == '\xFF'; });
}
