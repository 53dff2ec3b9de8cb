#pragma once
/* What the modem-line shim tells a simulated chip's server about one line change, and how the two
 * find each other. Shared by the shim (C) and the server (C++).
 *
 * The host process runs with the shim preloaded and KELVO_MODEM_SOCKET_DIR naming a directory; a
 * server started with --modem-socket-dir on the same directory listens on a stream socket named
 * after its pseudo-terminal's number (/dev/pts/7 -> DIR/7). For each modem-line request the shim
 * connects; the server first sends one byte, the lines' state at the chip (KELVO_MODEM_STATE_*
 * bits). For every change of DTR or RTS the shim then sends one message and waits for the one-byte
 * acknowledgement, so the change has reached the chip before the host's ioctl returns, and so
 * before any byte the host sends after it. */

#define KELVO_MODEM_SOCKET_DIR_ENV "KELVO_MODEM_SOCKET_DIR"
/* File the shim appends one line per change to: "<device> <DTR|RTS> <0|1>". */
#define KELVO_MODEM_LOG_ENV "KELVO_MODEM_LOG"

enum { KELVO_MODEM_LINE_DTR = 0, KELVO_MODEM_LINE_RTS = 1 };
enum { KELVO_MODEM_STATE_DTR = 1, KELVO_MODEM_STATE_RTS = 2 };

/* Two bytes on the wire: the line, then 1 when asserted or 0 when released. */
struct kelvo_modem_message {
    unsigned char line;
    unsigned char asserted;
};

#define KELVO_MODEM_ACK 0x06 /* the server's answer once the change is applied */
