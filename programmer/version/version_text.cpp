/*
 * Formats the version line from compile-time strings and scans raw arguments for its flag.
 */
#include "version/version_text.h"

#include "kelvo_source_revision.h"

#include <cstring>

QString version_text(const QString& program) {
    // One arg() call leaves a "%2" inside program as plain text.
    return QStringLiteral("%1 %2 (revision %3)")
        .arg(program, QStringLiteral(KELVO_PROJECT_VERSION), QStringLiteral(KELVO_SOURCE_REVISION));
}

bool asks_for_version(int argc, char* argv[]) {
    // Matches whole arguments only, so "--version=1" does not count.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    return false;
}
