// The generated completions of kelvo-flash and kelvo-chipsim in the three shells they are made
// for, each driven as it drives itself: bash through COMP_WORDS and the completion function,
// zsh on a pseudo-terminal (zsh/zpty) with compinit and a key bound to complete-word, fish
// through `complete -C`. The words expected are written from the commands' documented options,
// not read from the tables the scripts are made from.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The test parameter: each TEST_P below runs once for each of these shells.
enum class Shell { bash, zsh, fish };

// Also the suffix of the test names, so it has to stay unique and free of characters gtest refuses
// there, such as '-'.
const char* shell_name(Shell s) {
    return s == Shell::bash ? "bash" : s == Shell::zsh ? "zsh" : "fish";
}

void PrintTo(Shell s, std::ostream* os) {
    *os << shell_name(s);
}

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s', which bash and fish both read as one word.
QString quoted(const QString& word) {
    QString q = word;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Runs zsh -i on a pseudo-terminal, types the line and the key bound to the capture, and prints
// every match the completion added (compadd -O), one a line, sorted.
const char* const ZSH_DRIVER = R"(zmodload zsh/zpty
local dir=$1 out=$2 line=$3
: >| $out
zpty -b z "zsh -f -i"
zpty -w z "PS1=''; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt beep"
zpty -w z "compadd() { local -a m; if (( \${@[(I)-[OAD]]} )); then builtin compadd \"\$@\"; return; fi; builtin compadd -O m \"\$@\"; (( \$#m )) && print -rl -- \"\${m[@]}\" >> $out; builtin compadd \"\$@\"; }"
zpty -w z "_capture() { zle complete-word; print -r -- '<end>' >> $out; }; zle -N _capture; bindkey '^T' _capture"
zpty -w -n z "$line"$'\x14'
local i
for (( i = 0; i < 600; i++ )); do
    grep -q '<end>' $out 2>/dev/null && break
    sleep 0.05
done
zpty -d z
grep -q '<end>' $out || exit 3
grep -v '<end>' $out | sort -u
)";

// Runs one shell for each completion asked of it and brings the answers of all three to the same
// form. The temporary directory holds the zsh driver and its output, serves as the shell's home
// and takes the files a test creates; gtest builds a new fixture for each test, so nothing carries
// over.
class ShellCompletion : public testing::TestWithParam<Shell> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so complete() can count on
        // the directory and the driver being there.
        ASSERT_TRUE(dir.isValid());
        QFile driver(dir.filePath(QStringLiteral("driver.zsh")));
        // The file is closed when SetUp returns, so the whole script is on disk before zsh is
        // started on it.
        ASSERT_TRUE(driver.open(QIODevice::WriteOnly));
        driver.write(ZSH_DRIVER);
    }

    // The words offered for the last word of `line` (words split at spaces; a line ending in a
    // space completes an empty word), file names by their last part, sorted. With `simulator`,
    // the programs offer the simulated chip's port over that flash file.
    QStringList complete(const QString& line, const QString& simulator = QString()) {
        // bash and fish source one file from this directory, while zsh gets the directory itself
        // in its fpath and lets compinit find the functions.
        const QString completions = QStringLiteral(KELVO_COMPLETIONS_DIR);
        const bool chipsim = line.startsWith(QLatin1String("kelvo-chipsim"));
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Dropped first, so that a value in the tester's own environment can't add a simulated
        // port to the results.
        env.remove(QStringLiteral("KELVO_SIMULATOR"));
        if (!simulator.isEmpty())
            env.insert(QStringLiteral("KELVO_SIMULATOR"), simulator);
        // The built programs' directory goes in front, so a script that calls kelvo-flash by name
        // gets the built one rather than an installed one.
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KELVO_FLASH_BINARY)).path() +
                                               QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        // Home, configuration and data all point into the temporary directory, which keeps the
        // user's own shell settings out of the results.
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        shell.setProcessEnvironment(env);
        switch (GetParam()) {
        case Shell::bash: {
            // Empty parts are kept on purpose: "kelvo-flash reg " splits into "kelvo-flash", "reg"
            // and "", so COMP_CWORD is 2 and the empty word is completed. A path with a space
            // would become two words, so the lines must not hold one.
            QStringList words = line.split(QLatin1Char(' '));
            QStringList quoted_words;
            for (const QString& w : words)
                quoted_words << quoted(w);
            // The function names have an underscore where the script files have a hyphen.
            const QString function =
                chipsim ? QStringLiteral("_kelvo_chipsim") : QStringLiteral("_kelvo_flash");
            // The function gets the arguments bash itself passes: the command, the word being
            // completed and the word before it. arg() fills the lowest numbers still open, so the
            // calls must stay in this order: first %1 and %2, then %3, then %4 and %5. Exit code
            // 99 marks a script that could not be sourced.
            const QString script =
                QStringLiteral("compopt() { return 0; }\n"
                               "source %1 || exit 99\n"
                               "COMP_WORDS=(%2); COMP_CWORD=%3\n"
                               "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                               "%4 %5 \"${COMP_WORDS[COMP_CWORD]}\" "
                               "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
                    .arg(quoted(completions + (chipsim ? QStringLiteral("/kelvo-chipsim")
                                                       : QStringLiteral("/kelvo-flash"))),
                         quoted_words.join(QLatin1Char(' ')))
                    .arg(words.size() - 1)
                    .arg(function, words[0]);
            shell.start(QStringLiteral("bash"),
                        {QStringLiteral("--norc"), QStringLiteral("-c"), script});
            break;
        }
        case Shell::zsh:
            // The driver types the line, then Ctrl-T, which it has bound to a widget that
            // completes and then writes '<end>' to zsh.out. It looks for that mark up to 600
            // times, 0.05 seconds apart, so about 30 seconds, and exits with 3 if it never comes.
            // It empties zsh.out at the start, so several calls in one test can share the file.
            shell.start(QStringLiteral("zsh"),
                        {QStringLiteral("-f"), dir.filePath(QStringLiteral("driver.zsh")),
                         completions, dir.filePath(QStringLiteral("zsh.out")), line});
            break;
        case Shell::fish:
            // complete -C prints the candidates for a command line without a terminal. The line
            // goes in as one quoted word, so a space at its end survives and asks for an empty
            // word.
            shell.start(
                QStringLiteral("fish"),
                {QStringLiteral("--no-config"), QStringLiteral("-c"),
                 QStringLiteral("source %1; complete -C %2")
                     .arg(quoted(completions + (chipsim ? QStringLiteral("/kelvo-chipsim.fish")
                                                        : QStringLiteral("/kelvo-flash.fish"))),
                          quoted(line))});
            break;
        }
        // The limit is longer than the zsh driver's own wait, so the driver can report its timeout
        // through its exit code. The failure is recorded here because the empty list returned
        // would satisfy a case that expects no words.
        if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
            ADD_FAILURE() << shell_name(GetParam()) << " failed on '" << line.toStdString()
                          << "': " << shell.readAllStandardError().toStdString();
            return {};
        }
        QStringList out;
        for (QString w :
             QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // Traced for fish, a line with a path, a tab and a description loses the tab and what
            // follows, then everything up to the last slash, leaving "app.hex". Options hold no
            // slash and pass through unchanged.
            w = w.section(QLatin1Char('\t'), 0, 0); // fish: the word, then its description
            // A directory's closing slash has to go first, or the part after the last slash would
            // be empty and the name would be lost.
            if (w.endsWith(QLatin1Char('/')))
                w.chop(1);
            w = w.section(QLatin1Char('/'), -1);
            // bash's printf prints one empty line when COMPREPLY is empty, which is dropped here
            // so that no offer gives an empty list. Repeated words count once.
            if (!w.isEmpty() && !out.contains(w))
                out << w;
        }
        // The shells list matches in their own orders; sorting makes one expected string fit all
        // three.
        out.sort();
        return out;
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

// Empty parts are skipped, so an empty text gives no words rather than one empty word.
QStringList words_of(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One string for a whole list, so a mismatch prints both lists in readable form. Order counts in
// the comparison.
std::string joined(const QStringList& words) {
    return words.join(QLatin1Char(' ')).toStdString();
}

// The words that fit, exactly.
TEST_P(ShellCompletion, OffersExactlyTheWordsThatFit) {
    // Expected words must be written in sorted order, as complete() returns them. A line ending in
    // a space asks for whatever fits an empty word, and "" expects no offer at all. Some lines put
    // an option, or an option and its value, before the command, which the script has to step over
    // to find it.
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"kelvo-flash wr", "write"},
        {"kelvo-flash o", "options otp"},
        {"kelvo-flash reg ", "read write"},
        {"kelvo-flash --json otp ", "read write"},
        {"kelvo-flash write --f", "--full"},
        {"kelvo-flash read 0 4 --f", "--format"},
        {"kelvo-flash records --s", "--since --station --sync"},
        {"kelvo-flash serials --s", "--settle --station"},
        {"kelvo-flash --port /dev/null verify --d",
         "--db --db-connect-timeout --db-timeout --diff"},
        {"kelvo-flash erase --a", "--after --all"},
        {"kelvo-flash info --before ", "default inverted-dtr inverted-rts no-reset swapped"},
        {"kelvo-flash write --baud 11", "115200"},
        {"kelvo-flash read 0 4 --format ", "ihex raw srec"},
        {"kelvo-flash options write wp1_", "wp1_end= wp1_start="},
        {"kelvo-flash options write test_", ""},
        {"kelvo-chipsim --flash", "--flash --flash-size"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(complete(QString::fromUtf8(c.line))), c.expected)
            << shell_name(GetParam()) << ": " << c.line;
}

// A command offers the options it takes and none that only another command takes.
TEST_P(ShellCompletion, ACommandOffersItsOwnOptionsAndNoOtherCommands) {
    // Neither list has to be complete: an option in neither goes unchecked, so adding one to a
    // command does not break its case. The lines end in "--" to ask for long options.
    const struct {
        const char* line;
        const char* offered;
        const char* not_offered;
    } cases[] = {
        {"kelvo-flash write app.hex --",
         "--baud --full --page-size --raw --stamp --serial-start --new-serial --wait --port "
         "--before --record --help",
         "--diff --yes --all --output --format --sync --csv --since --settle"},
        {"kelvo-flash verify --", "--diff --raw --baud --port", "--full --stamp --yes --settle"},
        {"kelvo-flash records --",
         "--sync --csv --since --db --product --station --operator --order --json --quiet "
         "--db-timeout --db-connect-timeout",
         "--port --baud --before --retries --record --full --settle --yes"},
        {"kelvo-flash serials --", "--settle --db --product --station --json",
         "--port --sync --csv --since --full"},
        {"kelvo-flash otp write --", "--yes --port", "--output --format --baud --all --full"},
        {"kelvo-flash otp read 0 4 --", "--output --format --port", "--yes --baud --all"},
        {"kelvo-flash list-ports --", "--json --quiet", "--port --before --baud --db"},
        {"kelvo-flash config --", "--json --port --baud --before --db --operator",
         "--full --diff --sync --yes"},
    };
    for (const auto& c : cases) {
        // Adds the shell and the line to each failure in this pass, including one recorded inside
        // complete().
        SCOPED_TRACE(std::string(shell_name(GetParam())) + ": " + c.line);
        // One shell run serves both lists.
        const QStringList got = complete(QString::fromUtf8(c.line));
        for (const QString& w : words_of(c.offered))
            EXPECT_TRUE(got.contains(w)) << w.toStdString() << " missing from " << joined(got);
        for (const QString& w : words_of(c.not_offered))
            EXPECT_FALSE(got.contains(w)) << w.toStdString() << " offered in " << joined(got);
    }
}

// File names where a command takes files or an option's value is a file, and none where it
// takes numbers.
TEST_P(ShellCompletion, OffersFileNamesWhereFilesAreExpected) {
    // The files stay empty, as only their names matter. boot.elf does not start with "ap", so its
    // appearance would show that the prefix was ignored.
    for (const char* name : {"app.hex", "app.bin", "boot.elf"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An absolute prefix makes the result independent of the directory the shell runs in;
    // complete() cuts the offers back to bare names.
    const QString prefix = dir.filePath(QStringLiteral("ap"));
    // Covers a file as the first argument, after a flag, after an address, and as the value of an
    // option.
    for (const char* command : {"kelvo-flash write ", "kelvo-flash station --full ",
                                "kelvo-flash verify --diff ", "kelvo-flash otp write --yes 0x10 ",
                                "kelvo-flash read 0 4 -o ", "kelvo-chipsim --flash "})
        EXPECT_EQ(joined(complete(QString::fromUtf8(command) + prefix)), "app.bin app.hex")
            << shell_name(GetParam()) << ": " << command;
    // The same prefix that matched two files above must offer nothing here.
    for (const char* command : {"kelvo-flash erase ", "kelvo-flash jump "})
        EXPECT_EQ(joined(complete(QString::fromUtf8(command) + prefix)), "")
            << shell_name(GetParam()) << ": " << command;
}

// A port is offered by its name alone, though list-ports says more of it (the simulated chip's
// description follows its name there).
TEST_P(ShellCompletion, OffersPortsByTheirNamesAlone) {
    // The path is not empty, which is what makes complete() set KELVO_SIMULATOR; the test itself
    // does not create the file.
    const QString flash = dir.filePath(QStringLiteral("flash.bin"));
    // Ports are asked for both after a command and with no command on the line.
    for (const char* line : {"kelvo-flash sn --port Sim", "kelvo-flash --port S"})
        EXPECT_EQ(joined(complete(QString::fromUtf8(line), flash)), "Simulator")
            << shell_name(GetParam()) << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion,
                         testing::Values(Shell::bash, Shell::zsh, Shell::fish),
                         [](const testing::TestParamInfo<Shell>& info) {
                             // Names the runs by shell instead of by index, as in
                             // Shells/ShellCompletion.OffersPortsByTheirNamesAlone/fish, so one
                             // shell can be picked with a test filter.
                             return std::string(shell_name(info.param));
                         });

} // namespace
