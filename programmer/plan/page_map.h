#pragma once
// How a plan's images fall onto the flash's erase pages, for writing only what the chip does not
// already hold. Address arithmetic only; talks to no chip.
//
// The bootloader does not report the flash's erase unit, so the page size is an assumption
// (DEFAULT_PAGE_SIZE unless the user gives another). A wrong one costs time, never data: every
// image still ends with the chip's CRC of the whole image, and a mismatch sends it down the full
// erase and write. Pages are aligned to their size, counted from address 0.

#include "plan/flash_plan.h"

#include <QVector>
#include <QtGlobal>

constexpr quint32 DEFAULT_PAGE_SIZE = 2048; // bytes; the erase unit assumed unless told otherwise
constexpr quint32 MIN_PAGE_SIZE = 512;      // a page holds whole 512-byte chunks
constexpr quint32 MAX_PAGE_SIZE = 0x40000;  // the largest flash there is

// A power of two from MIN_PAGE_SIZE to MAX_PAGE_SIZE.
bool valid_page_size(quint64 size);

// A run of bytes in flash.
struct FlashRange {
    quint32 address = 0;
    quint32 size = 0;
    quint64 end() const { return quint64{address} + size; } // one past the last byte
};

// The bytes of one image that lie in one page, or in one chunk of a page.
struct PageSegment {
    int image = 0;       // index in the plan
    quint32 address = 0; // first byte in flash
    quint32 size = 0;
    int offset = 0; // of `address` within the image's data
};

// One page that at least one image touches, with every image's bytes in it in address order.
struct PlanPage {
    quint64 index = 0; // address / page size
    QVector<PageSegment> segments;
};

class PageMap {
public:
    // `plan` has passed check_plan() (no overlaps, nothing past 32 bits); `page_size` is valid.
    PageMap(const FlashPlan& plan, quint32 page_size);

    const QVector<PlanPage>& pages() const { return pages_; } // in address order
    // Positions in pages() of the pages image `image` touches, in address order; none when empty.
    const QVector<int>& pages_of(int image) const { return pages_of_[image]; }
    // The segment of image `image` in page pages()[page].
    const PageSegment& segment_of(int image, int page) const;

private:
    QVector<PlanPage> pages_;
    QVector<QVector<int>> pages_of_;
};

// The pieces a segment is written in: cut at every 512-byte boundary of the address space, so that
// no piece spans two pages and pieces of neighbouring images line up with each other.
QVector<PageSegment> chunks_of(const PageSegment& segment);

// The ranges to erase for `pages` (positions in map.pages(), ascending): the plan's bytes in those
// pages, with ranges that touch merged, so neighbouring pages take one erase request. Bytes of a
// page that no image covers are not asked for.
QVector<FlashRange> erase_ranges(const PageMap& map, const QVector<int>& pages);

// Whether every byte of `data` is an erased 0xFF.
bool all_blank(const char* data, int size);
