// The generated bash completion of kelvo-flash, sourced into a real bash and driven the way bash
// drives it: COMP_WORDS split as readline splits them ('=' a word of its own), COMP_CWORD the
// word under the cursor. The expected words come from the command line's documented commands,
// options and fields, not from the tables the script is made from.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Completion {
    QStringList words;    // what COMPREPLY held, sorted
    bool nospace = false; // compopt -o nospace: the word goes on (FIELD=)
};

QString quoted(const QString& word) {
    QString q = word;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Completes the last of `words`; words[0] is the program, as bash passes it.
Completion complete(QStringList words, const QProcessEnvironment& env = {}) {
    words[0] =
        words[0] == QLatin1String("kelvo-flash") ? QStringLiteral(KELVO_FLASH_BINARY) : words[0];
    QStringList quoted_words;
    for (const QString& w : words)
        quoted_words << quoted(w);
    // compopt works only inside a completion that bash started; here it notes what was asked.
    const QString script =
        QStringLiteral("compopt() { [[ $* == *nospace* ]] && nospace=1; return 0; }\n"
                       "source %1 || exit 99\n"
                       "COMP_WORDS=(%2); COMP_CWORD=%3\n"
                       "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                       "_kelvo_flash kelvo-flash \"${COMP_WORDS[COMP_CWORD]}\" "
                       "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                       "printf 'nospace=%s\\n' \"$nospace\"\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
            .arg(quoted(QStringLiteral(KELVO_FLASH_COMPLETION)),
                 quoted_words.join(QLatin1Char(' ')))
            .arg(words.size() - 1);
    QProcess bash;
    QProcessEnvironment e = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    e.remove(QStringLiteral("KELVO_SIMULATOR"));
    if (env.contains(QStringLiteral("KELVO_SIMULATOR")))
        e.insert(QStringLiteral("KELVO_SIMULATOR"), env.value(QStringLiteral("KELVO_SIMULATOR")));
    bash.setProcessEnvironment(e);
    bash.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script});
    Completion c;
    if (!bash.waitForFinished(30000) || bash.exitCode() != 0) {
        ADD_FAILURE() << "bash failed: " << bash.readAllStandardError().toStdString();
        return c;
    }
    QStringList lines = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'));
    c.nospace = lines.takeFirst() == QLatin1String("nospace=1");
    lines.removeAll(QString());
    lines.sort();
    c.words = lines;
    return c;
}

struct Case {
    const char* line;     // the words, '|' between them; the last is completed
    const char* expected; // the words offered, sorted, ' ' between them
    bool nospace;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.line;
}

class CompletionCase : public testing::TestWithParam<Case> {};

TEST_P(CompletionCase, OffersTheWordsThatFit) {
    const Case& c = GetParam();
    const Completion got = complete(QString::fromUtf8(c.line).split(QLatin1Char('|')));
    EXPECT_EQ(got.words.join(QLatin1Char(' ')).toStdString(), c.expected) << c.line;
    EXPECT_EQ(got.nospace, c.nospace) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    KelvoFlash, CompletionCase,
    testing::Values(
        // Command names: a first word, the groups' second words.
        Case{"kelvo-flash|wr", "write", false}, Case{"kelvo-flash|o", "options otp", false},
        Case{"kelvo-flash|--json|re", "read reboot records reg", false},
        Case{"kelvo-flash|otp|", "read write", false},
        Case{"kelvo-flash|--port|/dev/ttyUSB0|reg|w", "write", false},
        // Options, wherever they stand.
        Case{"kelvo-flash|write|--b", "--baud --before", false},
        Case{"kelvo-flash|--di", "--diff", false},
        // Option values: words of the value name, the offered rates, also after '='.
        Case{"kelvo-flash|info|--before|", "default inverted-dtr inverted-rts no-reset swapped",
             false},
        Case{"kelvo-flash|info|--after|=|r", "reboot", false},
        Case{"kelvo-flash|info|--before|=", "default inverted-dtr inverted-rts no-reset swapped",
             false},
        Case{"kelvo-flash|write|--baud|=|15", "1500000", false},
        Case{"kelvo-flash|write|--baud|11", "115200", false},
        // Option fields after `options write`, even past other options and fields.
        Case{"kelvo-flash|options|write|wp1_", "wp1_end= wp1_start=", true},
        Case{"kelvo-flash|--port|/dev/ttyUSB0|options|write|wp1_start|=|0x10|debug",
             "debug_level=", true},
        Case{"kelvo-flash|options|write|wp1_start|=|", "", false},
        // A field the editor never lets a user change is not offered.
        Case{"kelvo-flash|options|write|test_", "", true},
        Case{"kelvo-flash|options|read|wp1_", "", false}));

TEST(Completion, OffersThePortsKelvoFlashLists) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVO_SIMULATOR"), dir.filePath(QStringLiteral("flash.bin")));
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    EXPECT_EQ(complete({QStringLiteral("kelvo-flash"), QStringLiteral("sn"),
                        QStringLiteral("--port"), QStringLiteral("Sim")},
                       env)
                  .words,
              QStringList{QStringLiteral("Simulator")});
    EXPECT_EQ(complete({QStringLiteral("kelvo-flash"), QStringLiteral("--port"),
                        QStringLiteral("="), QStringLiteral("S")},
                       env)
                  .words,
              QStringList{QStringLiteral("Simulator")});
}

TEST(Completion, OffersFileNamesWhereACommandTakesFiles) {
    QTemporaryDir dir;
    for (const char* name : {"app.hex", "app.bin", "boot.elf"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString prefix = dir.filePath(QStringLiteral("ap"));
    const QStringList expected{dir.filePath(QStringLiteral("app.bin")),
                               dir.filePath(QStringLiteral("app.hex"))};
    for (const QStringList& command :
         {QStringList{QStringLiteral("write")},
          QStringList{QStringLiteral("verify"), QStringLiteral("--diff")},
          QStringList{QStringLiteral("otp"), QStringLiteral("write"), QStringLiteral("--yes"),
                      QStringLiteral("0x10")},
          QStringList{QStringLiteral("read"), QStringLiteral("0"), QStringLiteral("4"),
                      QStringLiteral("-o")}})
        EXPECT_EQ(
            complete(QStringList{QStringLiteral("kelvo-flash")} + command + QStringList{prefix})
                .words,
            expected)
            << command.join(QLatin1Char(' ')).toStdString();
    // Commands that take numbers offer nothing.
    EXPECT_EQ(complete({QStringLiteral("kelvo-flash"), QStringLiteral("erase"), prefix}).words,
              QStringList());
}

} // namespace
