#pragma once
// Text firmware as editors save it. Intel HEX and S-record are ASCII, but a file may come with a
// UTF-8 byte-order mark or as UTF-16 (a Windows editor's "Unicode"); the readers take the ASCII
// bytes, so such a file is handed to them decoded. And a file that is text throughout is no
// firmware image: images hold zero bytes, erased 0xFF and code, never only printable characters.

#include <QByteArray>
#include <optional>

// The file's text when it is marked or laid out as an encoding other than plain ASCII/UTF-8: a
// UTF-8 byte-order mark (dropped), or UTF-16 in either byte order with or without its mark
// (decoded to UTF-8). Nothing when the content carries no such sign, or when what it decodes to
// is not text (a binary image that merely starts with 0xFF 0xFE). The result may share
// `content`'s bytes, so it lives no longer than `content`.
std::optional<QByteArray> decoded_text(const QByteArray& content);

// Whether `text` is lines of text: at least one line end, and every character printable or a
// line end (LF, CR, tab, form feed, vertical tab), in valid UTF-8 with no other control character.
// A block of one printable byte without a line end (a fill pattern) is not text.
bool is_plain_text(const QByteArray& text);
