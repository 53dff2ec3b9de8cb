// The settings file: round trips, hand-edited files and missing files.

#include "download_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Saves and loads config.ini through DownloadSettings in a temporary folder that each test gets
// for itself. Most steps use a new DownloadSettings object, so values have to travel through the
// file and not through a member. Where the stored form matters, a plain QSettings reads the same
// file beside it. The later tests turn to the file itself: a symbolic link in its place, its
// permissions, and a disk too small for the new content.
class DownloadSettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("config.ini")); }
    // Opening with WriteOnly empties an existing file, and the QFile closes on return, so the text
    // is complete before the caller loads it.
    void write_file(const char* text) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(DownloadSettingsTest, MissingFileGivesEmptyUncheckedRows) {
    const DownloadRows rows = DownloadSettings(path()).load();
    for (const DownloadRow& r : rows) {
        EXPECT_FALSE(r.checked);
        EXPECT_TRUE(r.file.isEmpty());
        // Holds for row 1 as well: loading does not fill in its fixed address.
        EXPECT_TRUE(r.address.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(path())); // loading creates nothing
}

TEST_F(DownloadSettingsTest, SaveWritesAllEighteenKeysAndLoadsBack) {
    DownloadRows rows;
    // The texts are awkward ones: a comma, backslashes, non-ASCII letters, an address with spaces
    // around it and one that is not hexadecimal. Saving checks none of them and must return them
    // unchanged.
    rows[0] = {true, QStringLiteral("/images/boot, v2.bin"), QStringLiteral("0x08000000")};
    rows[2] = {false, QStringLiteral("C:\\fw\\app.bin"), QStringLiteral(" 0X8001000 ")};
    rows[5] = {true, QStringLiteral("/tmp/ünïcode.bin"), QStringLiteral("not hex")};
    DownloadSettings(path()).save(rows);

    // Read the file through a settings object of its own: the keys and their stored forms.
    const QSettings raw(path(), QSettings::IniFormat);
    EXPECT_EQ(raw.allKeys().size(), 18);
    EXPECT_EQ(raw.value(QStringLiteral("check_file1")).toString(), QStringLiteral("true"));
    // Row 2 was never set above, so an untouched row is stored explicitly as "false" and not left
    // out.
    EXPECT_EQ(raw.value(QStringLiteral("check_file2")).toString(), QStringLiteral("false"));
    EXPECT_EQ(raw.value(QStringLiteral("text_addr1")).toString(), QStringLiteral("0x08000000"));
    EXPECT_EQ(raw.value(QStringLiteral("text_addr6")).toString(), QStringLiteral("not hex"));

    const DownloadRows back = DownloadSettings(path()).load();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].checked, rows[i].checked);
        EXPECT_EQ(back[i].file, rows[i].file);
        EXPECT_EQ(back[i].address, i == 0 ? QString() : rows[i].address); // row 1: never read
    }
}

TEST_F(DownloadSettingsTest, FullWriteIsOffUnlessStoredTrue) {
    struct Case {
        const char* file; // nullptr: no file at all
        bool full;
    };
    const Case cases[] = {
        {nullptr, false},
        {"[General]\n", false},
        {"[General]\nfull_write=true\n", true},
        {"[General]\nfull_write=false\n", false},
        {"[General]\nfull_write=1\n", false},
        {"[General]\nfull_write=yes\n", false},
        {"[General]\nfull_write=\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Clears what the previous case wrote, so that a nullptr case meets no file wherever it
        // stands in the table.
        QFile::remove(path());
        if (c.file)
            write_file(c.file);
        EXPECT_EQ(DownloadSettings(path()).load_full_write(), c.full);
    }
}

TEST_F(DownloadSettingsTest, FullWriteRoundTripsBesideTheRows) {
    DownloadRows rows;
    rows[1] = {true, QStringLiteral("/images/app.bin"), QStringLiteral("0x08004000")};
    const DownloadSettings settings(path());
    settings.save(rows);
    // The second pass overwrites a stored true with false, so the key count must stay at 19, the
    // rows' 18 and this one.
    for (bool full : {true, false}) {
        settings.save_full_write(full);
        const QSettings raw(path(), QSettings::IniFormat);
        EXPECT_EQ(raw.allKeys().size(), 19);
        EXPECT_EQ(raw.value(QStringLiteral("full_write")).toString(),
                  full ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(settings.load_full_write(), full);
        const DownloadRows back = settings.load(); // the rows are left as they were
        EXPECT_TRUE(back[1].checked);
        EXPECT_EQ(back[1].file, rows[1].file);
        EXPECT_EQ(back[1].address, rows[1].address);
    }
}

TEST_F(DownloadSettingsTest, HandEditedFile) {
    write_file("[General]\n"
               "check_file1=yes\n"
               "check_file2=1\n"
               "check_file3=true\n"
               "text_file3=/fw/app.bin\n"
               "text_addr3=0x08004000\n"
               "check_file4=false\n"
               "text_file4=/fw/data.bin\n"
               "check_file5=TRUE\n"
               "text_addr1=0x12345678\n"
               "text_file6=/fw/a,b.bin\n");
    const DownloadRows rows = DownloadSettings(path()).load();
    EXPECT_FALSE(rows[0].checked); // only the text "true" counts
    EXPECT_FALSE(rows[1].checked);
    EXPECT_TRUE(rows[2].checked);
    EXPECT_EQ(rows[2].file, QStringLiteral("/fw/app.bin"));
    EXPECT_EQ(rows[2].address, QStringLiteral("0x08004000"));
    EXPECT_FALSE(rows[3].checked);
    EXPECT_EQ(rows[3].file, QStringLiteral("/fw/data.bin"));
    // The comparison is case-sensitive: "TRUE" is not "true".
    EXPECT_FALSE(rows[4].checked);
    EXPECT_TRUE(rows[0].address.isEmpty()); // a hand-edited text_addr1 is ignored
    // QSettings reads an unquoted comma in an INI value as a list separator, here giving "/fw/a"
    // and "b.bin". Loading has to join the parts again, or the path would be lost.
    EXPECT_EQ(rows[5].file, QStringLiteral("/fw/a,b.bin"));
}

TEST_F(DownloadSettingsTest, UnwritableLocationIsSilentlyLeftAlone) {
    const QString blocked = dir.filePath(QStringLiteral("no-such-dir/sub/config.ini"));
    // A plain file takes the name of the parent folder, so nothing can be created below it. Unlike
    // missing permissions, this also stops root.
    QFile(dir.filePath(QStringLiteral("no-such-dir")))
        .open(QIODevice::WriteOnly); // a file, not a dir
    DownloadRows rows;
    rows[1] = {true, QStringLiteral("x.bin"), QStringLiteral("10")};
    DownloadSettings(blocked).save(rows); // must neither throw nor crash
    // Row 2 was saved as checked, so false here shows that nothing was stored.
    EXPECT_FALSE(DownloadSettings(blocked).load()[1].checked);
}

} // namespace

namespace {

// A config.ini that is a symbolic link is replaced by a file of its own; what the link pointed at
// is never written, and the keys the file held besides the rows stay.
TEST_F(DownloadSettingsTest, ALinkIsReplacedByAFileAndItsTargetIsNotWritten) {
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    {
        // The inner block closes the file, so its content is written out before the link is made
        // and followed.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nfull_write=true\n");
    }
    ASSERT_TRUE(QFile::link(target, path()));
    DownloadRows rows;
    rows[1] = {true, QStringLiteral("/fw/app.bin"), QStringLiteral("0x08004000")};
    DownloadSettings(path()).save(rows);

    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("[General]\nfull_write=true\n"));
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(DownloadSettings(path()).load()[1].file, QStringLiteral("/fw/app.bin"));
    EXPECT_TRUE(DownloadSettings(path()).load_full_write()) << "a key besides the rows was lost";
    // The two are elsewhere.ini and config.ini. Hidden files are listed too, so a leftover with a
    // leading dot would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
        << "a temporary file was left";
}

TEST_F(DownloadSettingsTest, SavingKeepsTheFilesMode) {
    write_file("[General]\ncheck_file1=false\n");
    // Sets a mode narrower than the usual default. A save that swaps in a new file without
    // carrying the mode over would typically end at 0644 and fail below.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    DownloadSettings(path()).save_full_write(true);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask drops the file type bits: 0100600 & 0777 leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(DownloadSettings(path()).load_full_write());
}

// A full disk: the file that was there stays whole (and is silently not updated).
TEST_F(DownloadSettingsTest, AFullDiskLeavesTheOldFileWhole) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString mount_point = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mount_point));
    if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "this machine lets no tmpfs be mounted";
    const QString config = QDir(mount_point).filePath(QStringLiteral("config.ini"));
    DownloadRows rows;
    rows[0] = {true, QStringLiteral("/fw/first.bin"), QStringLiteral("0x08000000")};
    DownloadSettings(config).save(rows);
    // Copies the content into memory before the second save; the QFile inside the lambda is closed
    // again when it returns.
    const QByteArray before = [&] {
        QFile f(config);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The old file has to survive until the new one is complete, so both need room at once. With 4
    // KiB pages the old one takes one page and the 6000 characters two, three in all where 8 KiB
    // offers two.
    rows[1] = {true, QString(6000, QLatin1Char('x')), QStringLiteral("0x08001000")};
    DownloadSettings(config).save(rows); // needs more than the 8 KiB that are there
    QFile f(config);
    const QByteArray after = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    // An open file would keep the mount busy and make the unmount fail.
    f.close();
    // Counted while the tmpfs is still mounted, since its files disappear from the folder
    // afterwards.
    const int entries =
        QDir(mount_point).entryList(QDir::Files | QDir::Hidden | QDir::System).size();
    ::umount(QFile::encodeName(mount_point).constData());
    // A file that cannot be opened also reads as empty, so without this check two failed reads
    // would pass as equal.
    EXPECT_FALSE(before.isEmpty());
    EXPECT_EQ(after, before);
    EXPECT_EQ(entries, 1) << "a temporary file was left";
}

} // namespace
