// kelvo-docs: run by the build, never installed. Writes the manual pages and bash completions of
// kelvo-flash and kelvo-chipsim from their option tables into OUTDIR:
//   OUTDIR/man1/kelvo-flash.1, kelvo-chipsim.1 and their .gz (gzip -9n alike: no name, no time)
//   OUTDIR/completions/kelvo-flash, kelvo-chipsim (bash)
//   OUTDIR/completions/_kelvo-flash, _kelvo-chipsim (zsh)
//   OUTDIR/completions/kelvo-flash.fish, kelvo-chipsim.fish

#include "docs/bash_completion.h"
#include "docs/fish_completion.h"
#include "docs/program_pages.h"
#include "docs/zsh_completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace {

void write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
}

// The gzip member as gzip -9n makes it: zlib's gzip header carries no name and a zero time, so
// the package holds the same bytes on every build.
QByteArray gzipped(const QByteArray& bytes) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(bytes.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.truncate(static_cast<int>(z.total_out));
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

void write_page(const QString& dir, const ManualPage& page) {
    const QByteArray roff = manual_page_roff(page).toUtf8();
    write_file(dir + QLatin1Char('/') + page.name + QStringLiteral(".1"), roff);
    write_file(dir + QLatin1Char('/') + page.name + QStringLiteral(".1.gz"), gzipped(roff));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kelvo-docs OUTDIR\n");
        return 2;
    }
    const QString out = args[1];
    try {
        for (const char* sub : {"man1", "completions"})
            if (!QDir().mkpath(out + QLatin1Char('/') + QLatin1String(sub)))
                throw std::runtime_error("can't make " + out.toStdString() + "/" + sub);
        const QString version = QStringLiteral(KELVO_PROJECT_VERSION);
        write_page(out + QStringLiteral("/man1"), kelvo_flash_manual(version));
        write_page(out + QStringLiteral("/man1"), kelvo_chipsim_manual(version));
        write_file(out + QStringLiteral("/completions/kelvo-flash"),
                   kelvo_flash_bash_completion().toUtf8());
        write_file(out + QStringLiteral("/completions/kelvo-chipsim"),
                   kelvo_chipsim_bash_completion().toUtf8());
        write_file(out + QStringLiteral("/completions/_kelvo-flash"),
                   kelvo_flash_zsh_completion().toUtf8());
        write_file(out + QStringLiteral("/completions/_kelvo-chipsim"),
                   kelvo_chipsim_zsh_completion().toUtf8());
        write_file(out + QStringLiteral("/completions/kelvo-flash.fish"),
                   kelvo_flash_fish_completion().toUtf8());
        write_file(out + QStringLiteral("/completions/kelvo-chipsim.fish"),
                   kelvo_chipsim_fish_completion().toUtf8());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-docs: %s\n", e.what());
        return 1;
    }
    return 0;
}
