// What read leaves on disk: a regular file whole or as it was, a device or FIFO written in place
// and never replaced, a missing folder refused before any word is read, "-" on standard output.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bootloader;

namespace {

// The chip is registered under this name and read() passes the same name to --port, so a run in
// this suite reaches that chip.
const QString PORT = QStringLiteral("SIM-OUT");

// stat looks at what the path leads to now, so a regular file put in the device's place gives
// false, and so does a path that can't be looked up.
bool is_character_device(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// Names in `folder` besides `keep`: a temporary file left behind would show here.
QStringList other_entries(const QString& folder, const QStringList& keep) {
    QStringList found;
    // Hidden is needed because entryList leaves out names that begin with a dot, and a temporary
    // file may have such a name.
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!keep.contains(name))
            found << name;
    return found;
}

class ReadOutput : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        chip = add_chip(PORT);
        // The test keeps its own copy of the flash, so what a run writes can be compared with the
        // first bytes of this array.
        flash = pattern(static_cast<int>(chip->flash_size()), 7);
        chip->set_flash(flash);
    }
    // The address is fixed at the start of the flash, so a read of N bytes must give
    // flash.left(N). The size goes out in decimal: 0x100 becomes "256".
    CliRun read(quint32 size, const QString& output, QStringList more = {}) {
        return run(QStringList{QStringLiteral("read"), QStringLiteral("0x08000000"),
                               QString::number(size), QStringLiteral("-o"), output,
                               QStringLiteral("--port"), PORT} +
                   more);
    }
    std::shared_ptr<SimulatedChip> chip;
    QByteArray flash;
};

// A small filesystem that fills up under the read: the file that was there stays as it was.
TEST_F(ReadOutput, AFullFilesystemLeavesTheOldFileIntactAndFailsWith3) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; the /dev/full case covers a full device";
    const QString mount_point = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mount_point));
    if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this machine lets no tmpfs be mounted";
    const QByteArray old = QByteArray("the backup that was there\n").repeated(100);
    const QString backup = QDir(mount_point).filePath(QStringLiteral("backup.bin"));
    {
        // The inner scope closes the file before the run starts: that flushes QFile's buffer, and
        // a file still open here would make the umount below fail as busy.
        QFile f(backup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    const CliRun r = read(0x10000, backup); // 64 KiB more than the 64 KiB filesystem holds
    // The file and the folder are looked at while the tmpfs is still mounted. After umount the
    // same path leads to the plain folder beneath, which has no backup.bin.
    const QByteArray after = content(backup);
    const QStringList left = other_entries(mount_point, {QStringLiteral("backup.bin")});
    ::umount(QFile::encodeName(mount_point).constData());
    EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
    // This is the system's text for ENOSPC, so the match ties the failure to the full filesystem;
    // the exit code alone would also fit another file error.
    EXPECT_TRUE(r.err.contains(backup + QStringLiteral(": No space left on device"))) << r;
    EXPECT_TRUE(after == old) << "the old file was changed";
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// /dev/full can be opened but refuses writes with ENOSPC, so 256 bytes are enough and no mount is
// needed. A buffered writer may see that error only when it flushes. Output built in a temporary
// file and renamed over the path could turn the device into a regular file, hence the last check.
TEST_F(ReadOutput, DevFullFailsWith3AndStaysADevice) {
    const CliRun r = read(0x100, QStringLiteral("/dev/full"));
    EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("/dev/full: No space left on device"))) << r;
    EXPECT_TRUE(is_character_device("/dev/full"));
}

// The device swallows what it is given, so nothing can be read back; the exit code and the device
// check carry the test.
TEST_F(ReadOutput, DevNullIsWrittenInPlaceAndStaysADevice) {
    const CliRun r = read(0x100, QStringLiteral("/dev/null"));
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_TRUE(is_character_device("/dev/null"));
}

TEST_F(ReadOutput, AFifoIsWrittenInPlaceAndStaysAFifo) {
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reading end opened first, without waiting for a writer; the bytes fit the pipe's
    // buffer, so the run needs no reader while it writes, and nothing here can hang.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const CliRun r = read(0x400, fifo);
    // Twice the 0x400 bytes expected, so surplus output shows as a larger size instead of being
    // cut off by the buffer.
    QByteArray received(0x800, '\0');
    const ssize_t n = ::read(reader, received.data(), static_cast<size_t>(received.size()));
    ::close(reader);
    // read gives -1 on an error and 0 when nothing was written; both become an empty array, which
    // fails the comparison below.
    received.resize(n > 0 ? static_cast<int>(n) : 0);
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_TRUE(received == flash.left(0x400)) << "got " << received.size() << " bytes";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(other_entries(dir.path(), {QStringLiteral("pipe")}).isEmpty());
}

// A rename onto the link's own name would put a regular file there and leave "old" in the target,
// so both ends are checked.
TEST_F(ReadOutput, ALinkToAFileWritesTheFileAndKeepsTheLink) {
    const QString target = file(QStringLiteral("target.bin"), "old");
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(target, link));
    const CliRun r = read(0x100, link);
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(content(target) == flash.left(0x100));
}

TEST_F(ReadOutput, AMissingFolderIsRefusedBeforeAnyWordIsRead) {
    for (const QString& command : {QStringLiteral("read"), QStringLiteral("otp")}) {
        const QString output = dir.filePath(QStringLiteral("no/such/folder/out.bin"));
        const CliRun r = command == QLatin1String("read")
                             ? read(0x100, output)
                             : run({QStringLiteral("otp"), QStringLiteral("read"),
                                    QStringLiteral("0"), QStringLiteral("16"), QStringLiteral("-o"),
                                    output, QStringLiteral("--port"), PORT});
        EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("does not exist"))) << r;
        // Nothing clears the log between the two rounds, so a frame sent by read would show in the
        // otp round too.
        EXPECT_TRUE(chip->wire_log().isEmpty()) << command.toStdString() << ": a frame was sent";
    }
}

// "-": the bytes on standard output, raw or as --format says, the report on standard error.
struct StdoutCase {
    const char* name;
    QStringList more;
    const char* srec_cat_format; // how srec_cat reads what came out; null: raw bytes
};

// GoogleTest finds this overload through the namespace of StdoutCase; without it a failing case
// would be printed as raw bytes of the struct.
void PrintTo(const StdoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Not built on CliFixture: the test starts the real program as a child process, so its two output
// channels are separate pipes.
class ReadToStandardOutput : public testing::TestWithParam<StdoutCase> {};

TEST_P(ReadToStandardOutput, GivesTheFlashBytes) {
    const StdoutCase& c = GetParam();
    QTemporaryDir dir;
    const QString flash_file = dir.filePath(QStringLiteral("flash.bin"));
    QByteArray flash(0x40000, '\0');
    // i * 7 alone repeats after 256 bytes, and a read from the wrong multiple of 0x100 would still
    // match. The i / 251 term breaks that: byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1.
    for (int i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    {
        QFile f(flash_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(flash);
    }
    QProcess p;
    // setProcessEnvironment replaces the whole environment, so it starts from the system's, or the
    // child would lose PATH and the like.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVO_SIMULATOR"), flash_file);
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path()); // where a file named "-" would land
    p.start(QStringLiteral(KELVO_FLASH_BINARY),
            QStringList{QStringLiteral("read"), QStringLiteral("0x08000100"),
                        QStringLiteral("0x500"), QStringLiteral("-o"), QStringLiteral("-"),
                        QStringLiteral("--port"), QStringLiteral("Simulator")} +
                c.more);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), exit_code::OK) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("-"))))
        << "a file named '-' was written";
    EXPECT_TRUE(err.contains(QStringLiteral("read"))) << "the report: " << err.toStdString();
    QByteArray bytes = out;
    if (c.srec_cat_format) {
        const QString text = dir.filePath(QStringLiteral("out.txt"));
        const QString decoded = dir.filePath(QStringLiteral("out.bin"));
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(out);
        t.close();
        QProcess srec_cat;
        // The offset moves the data down to address 0; without it the binary file would begin with
        // a gap of 0x08000100 bytes, about 128 MiB.
        srec_cat.start(QStringLiteral(SREC_CAT),
                       {text, QLatin1String(c.srec_cat_format), QStringLiteral("-offset"),
                        QStringLiteral("-0x08000100"), QStringLiteral("-o"), decoded,
                        QStringLiteral("-Binary")});
        ASSERT_TRUE(srec_cat.waitForFinished(10000));
        ASSERT_EQ(srec_cat.exitCode(), 0) << srec_cat.readAllStandardError().toStdString();
        QFile d(decoded);
        ASSERT_TRUE(d.open(QIODevice::ReadOnly));
        bytes = d.readAll();
    }
    // 0x08000100 lies 0x100 past the start of the flash, so the expected bytes are 0x100 to 0x5FF.
    EXPECT_TRUE(bytes == flash.mid(0x100, 0x500)) << "got " << bytes.size() << " bytes";
}

// GoogleTest takes only letters, digits and underscores in these names. The --json case has no
// srec_cat format because that option changes the report, not the bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadToStandardOutput,
    testing::Values(
        StdoutCase{"raw", {}, nullptr},
        StdoutCase{"intel_hex", {QStringLiteral("--format"), QStringLiteral("ihex")}, "-Intel"},
        StdoutCase{"srecord", {QStringLiteral("--format"), QStringLiteral("srec")}, "-Motorola"},
        StdoutCase{"json_report", {QStringLiteral("--json")}, nullptr}),
    [](const testing::TestParamInfo<StdoutCase>& info) { return std::string(info.param.name); });

} // namespace
