#pragma once
// What kind of failure ended an exchange with a board. Every error of the bootloader client
// (CmdException) and of the serial facility (SerialError) carries one beside its fixed text, and
// the front ends decide by it (exit codes, retries, a stop, a verify outcome), never by the text:
// the texts are for people and may be worded anew.

enum class FailureKind {
    no_answer,         // a read timed out with nothing, or the chip went quiet mid-frame
    spoilt_answer,     // an answer arrived but is no valid answer (framing, CRC, length)
    refused,           // the chip answered a non-zero status; the command is named with it
    verify_mismatch,   // the chip's CRC of a range is not the one asked about: the bytes differ
    connect_failed,    // no sync was answered ("Connect failed: ...")
    host_rate_refused, // the host's port can't run at the rate the chip was switched to
    bad_request,       // the host asked for what no frame can carry; nothing was sent
    port_refused,      // the port can't be opened or refuses what the link needs (lines, rate)
    port_gone,         // the port failed under a running link: unplugged, I/O error
    cancelled,         // a stop cut a wait short; nothing more reached the chip
};

// A failure a second try from the reset may cure: the chip never answered, an answer went missing
// or came back spoilt. A refusal or a mismatch is the chip's word and would only come again.
constexpr bool is_link_kind(FailureKind kind) {
    return kind == FailureKind::no_answer || kind == FailureKind::spoilt_answer ||
           kind == FailureKind::connect_failed;
}
