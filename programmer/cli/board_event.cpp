/*
 * Looks inside a BoardEvent's variant for what several kinds of event share, the closing fields
 * and the chip's serial number, and names image states.
 */
#include "cli/board_event.h"

#include <type_traits>

using namespace board_events;

const BoardEnd* board_end(const BoardEvent& event) {
    return std::visit(
        [](const auto& body) -> const BoardEnd* {
            // Matches Finished, Failed and Empty through their base, so a new closing event need
            // only derive from BoardEnd. The pointer refers into event.body and dangles once
            // another body is assigned.
            if constexpr (std::is_base_of_v<BoardEnd, std::decay_t<decltype(body)>>)
                return &body;
            else
                return nullptr;
        },
        event.body);
}

BoardEnd* board_end(BoardEvent& event) {
    // The cast only restores access the caller already had, as event itself is not const here.
    return const_cast<BoardEnd*>(board_end(static_cast<const BoardEvent&>(event)));
}

QString chip_serial_of(const BoardEvent& event) {
    if (const auto* connected = event.as<Connected>())
        return connected->serial;
    if (const auto* info = event.as<Info>())
        return info->serial;
    if (const BoardEnd* end = board_end(event))
        return end->serial;
    return {};
}

QString image_state_name(ImageState state) {
    switch (state) {
    case ImageState::untouched:
        return QStringLiteral("untouched");
    case ImageState::erased:
        return QStringLiteral("erased");
    case ImageState::partial:
        return QStringLiteral("partial");
    case ImageState::written:
        return QStringLiteral("written");
    case ImageState::verified:
        return QStringLiteral("verified");
    case ImageState::read:
        return QStringLiteral("read");
    case ImageState::mismatch:
        return QStringLiteral("mismatch");
    case ImageState::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators.
    return {};
}
