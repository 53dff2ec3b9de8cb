#pragma once
// A PostgreSQL server of the test's own: initdb and pg_ctl on a temporary folder, a free loopback
// port, its socket inside the folder, password logins over TCP. The server refuses to run as
// root, so under root (as in CI) it runs as the unprivileged user "nobody".
//
// A machine without the server programs fails the test that needs one, loudly: the package list
// installs them, and a silent skip would hide a line test that never ran.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <arpa/inet.h>
// A benchmark reports failures its own way: it defines POSTGRES_SERVER_FAILURE() as a stream.
#ifndef POSTGRES_SERVER_FAILURE
#include <gtest/gtest.h>
#define POSTGRES_SERVER_FAILURE() ADD_FAILURE()
#endif
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

class PostgresServer {
public:
    static constexpr const char* USER = "kelvo";
    static constexpr const char* PASSWORD = "line-test-password";

    // Sets up and starts the server; false (with the test failed) when it can't.
    bool start() {
        if (QString::fromUtf8(PG_BIN_DIR).isEmpty() ||
            !QFile::exists(bin(QStringLiteral("initdb")))) {
            POSTGRES_SERVER_FAILURE()
                << "PostgreSQL server programs not found (install the Debian package "
                   "postgresql, listed in scripts/packages.txt, and configure again)";
            return false;
        }
        if (!folder_.isValid())
            return false;
        data_ = folder_.filePath(QStringLiteral("data"));
        const QString password_file = folder_.filePath(QStringLiteral("password"));
        {
            QFile f(password_file);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(PASSWORD);
        }
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody) {
                POSTGRES_SERVER_FAILURE() << "no user 'nobody' to run the server as";
                return false;
            }
            for (const QString& p : {folder_.path(), password_file})
                if (chown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    POSTGRES_SERVER_FAILURE() << "chown " << p.toStdString() << " failed";
                    return false;
                }
        }
        port_ = free_port();
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data_, QStringLiteral("-U"), QString::fromLatin1(USER),
                  QStringLiteral("--pwfile"), password_file, QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--no-sync")}))
            return false;
        if (!start_again())
            return false;
        started_ = true;
        return true;
    }

    bool start_again() {
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data_, QStringLiteral("-l"),
                    folder_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                    QStringLiteral("-o"),
                    QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                        .arg(port_)
                        .arg(data_),
                    QStringLiteral("start")});
    }

    bool stop() {
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")});
    }

    ~PostgresServer() {
        if (started_)
            stop();
    }

    // Freezes (SIGSTOP) or thaws (SIGCONT) the server and every process of it, as a server that
    // hangs does: the kernel still takes the bytes, nothing answers.
    bool pause() { return signal_all(SIGSTOP); }
    bool resume() { return signal_all(SIGCONT); }

    int port() const { return port_; }
    // Runs SQL as the server's owner over its socket; the output of psql, unaligned.
    QString psql(const QString& database, const QString& sql) {
        QString out;
        run(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-h"), data_, QStringLiteral("-p"), QString::number(port_),
             QStringLiteral("-U"), QString::fromLatin1(USER), QStringLiteral("-d"), database,
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
            &out);
        return out.trimmed();
    }

private:
    // The postmaster (first line of postmaster.pid) and its children, by their ids.
    bool signal_all(int signal) {
        QFile pid_file(data_ + QStringLiteral("/postmaster.pid"));
        if (!pid_file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray first = pid_file.readLine().trimmed();
        const pid_t postmaster = static_cast<pid_t>(first.toLongLong());
        if (postmaster <= 0)
            return false;
        QList<pid_t> pids{postmaster};
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // pid (comm) state ppid ...: the name may hold spaces, so read after its ')'.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
                pids << pid;
        }
        bool ok = true;
        for (const pid_t pid : pids)
            ok = ::kill(pid, signal) == 0 && ok;
        return ok;
    }

    static QString bin(const QString& name) {
        return QString::fromUtf8(PG_BIN_DIR) + QLatin1Char('/') + name;
    }

    // As "nobody" when this is root.
    bool run(const QString& program, const QStringList& arguments, QString* out = nullptr) {
        QProcess p;
        if (geteuid() == 0)
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                QStringLiteral("--"), bin(program)} +
                        arguments);
        else
            p.start(bin(program), arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            POSTGRES_SERVER_FAILURE()
                << program.toStdString() << " failed: " << p.errorString().toStdString() << "\n"
                << p.readAllStandardOutput().toStdString()
                << p.readAllStandardError().toStdString();
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        return true;
    }

    static int free_port() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return port;
    }

    QTemporaryDir folder_;
    QString data_;
    int port_ = 0;
    bool started_ = false;
};
