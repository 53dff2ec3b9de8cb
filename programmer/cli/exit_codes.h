#pragma once
// Exit codes of kelvo-flash: a stable interface, documented in the README. Scripts branch on them,
// so a number never changes meaning.
//
// The codes grow with how far a run got before it failed and how much it may have left behind:
// when several boards are flashed at once the process exits with the highest code of any board,
// and an interrupted run outranks every failure.

namespace exit_code {
constexpr int OK = 0;
constexpr int INTERNAL = 1;      // a failure of kelvo-flash itself that has no code of its own
constexpr int USAGE = 2;         // bad command line: unknown option, command or field, bad number
constexpr int FILE_ERROR = 3;    // a firmware file unreadable, malformed, overlapping or too big,
                                 // or an output file that could not be written whole
constexpr int PORT_ERROR = 4;    // the port can't be opened or refuses what the link needs
constexpr int NO_ANSWER = 5;     // the chip never answered the sync ("Connect failed: ...")
constexpr int LINK_ERROR = 6;    // after connecting, an answer was missing or spoiled
constexpr int REFUSED = 7;       // the chip refused a command ("Erase error", "Flash error", ...)
constexpr int VERIFY_FAILED = 8; // the chip's CRC of a written range did not match the image
constexpr int DATABASE = 9;      // the line's database can't be reached or refuses what the run
                                 // needs (a serial number, the product); records wait in the spool
// Every board present succeeded, but a socket of a gang held none. Below every failure: a run
// with a failed board exits with the failure's code.
constexpr int EMPTY_SOCKET = 10;
constexpr int INTERRUPTED = 130; // stopped by SIGINT or SIGTERM
} // namespace exit_code
