#pragma once
// The download plan: the images one run writes, each a block of bytes at a flash address, and the
// checks every plan passes before the chip is touched (or, for the fit in flash, before the first
// erase). Shared by the window's download job and the command-line programmer; needs no widgets.
//
// Error texts (PlanError::what()), each naming what a user can act on:
//   "Address beyond 32 bits: 0x1000000FF, the last byte of app.bin at 0xFFFFFF00"
//   "app.bin (0x08000000 to 0x080003FF) overlaps boot.hex (0x08000200 to 0x080005FF); both cover
//    0x08000200 to 0x080003FF"
//   "app.bin ends at 0x080400FF, beyond the flash (0x08000000 to 0x0803FFFF)"
//   "app.bin starts at 0x07FFFF00, before the flash (0x08000000 to 0x0803FFFF)"
// Addresses are printed as 0x and eight (or, past 32 bits, nine) upper-case hex digits.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>
#include <stdexcept>

// One block of bytes written from `address` on. `name` is what messages call it: the file, and
// for a file that holds several separate runs of bytes, which run ("fw.hex (run 2 of 3)").
struct PlannedImage {
    QString name;
    quint32 address = 0;
    QByteArray data;
};
// The images of one run, in the order they are written.
using FlashPlan = QVector<PlannedImage>;

// What the checks look at: a name, a start and a length. The window's job checks its files by
// their measured sizes before it reads them; a plan gives its spans with spans_of().
struct ImageSpan {
    QString name;
    quint32 address = 0;
    quint64 size = 0;
};
using SpanList = QVector<ImageSpan>;

SpanList spans_of(const FlashPlan& plan);

// A plan that can't be carried out as asked: bytes past 32 bits, images that overlap, an image
// outside the chip's flash.
class PlanError : public std::runtime_error {
public:
    explicit PlanError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// "0x08000000": the form every plan message uses for an address.
QString format_address(quint64 address);

// Every byte of every image lies inside the 32-bit address space. Throws PlanError with the
// "Address beyond 32 bits" text for the first image that passes 2^32.
void check_bounds(const SpanList& spans);

// check_bounds, then no two images share a byte (an empty image overlaps nothing). Throws PlanError
// naming both images of the first overlap in list order and the range they share.
void check_spans(const SpanList& spans);
inline void check_plan(const FlashPlan& plan) {
    check_spans(spans_of(plan));
}

// Every image lies inside [flash_start, flash_start + flash_size). An empty image may sit anywhere
// from flash_start to the end of flash (the chip accepts an empty erase there). Throws PlanError
// naming the first image that does not fit, and its end (or start) address.
void check_fits(const SpanList& spans, quint32 flash_start, quint32 flash_size);
inline void check_fits(const FlashPlan& plan, quint32 flash_start, quint32 flash_size) {
    check_fits(spans_of(plan), flash_start, flash_size);
}
