/*
 * Starts a non-blocking libpq connection and polls it until the server accepts or refuses the
 * login, the deadline passes or the caller gives up. The connection serves only as a probe and is
 * closed on every way out by its unique_ptr. Both outcomes of a login return normally; the
 * exceptions are for waiting that failed or was ended.
 */
#include "production/server_answer.h"

#include "production/database_connection.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// How often the wait looks at `give_up`.
constexpr int SLICE_MS = 20;

} // namespace

void await_server_answer(const DatabaseUrl& url, const DatabaseWaits& waits,
                         const std::function<bool()>& give_up) {
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    // Empty values are left out so that libpq applies its own defaults. A port of -1 becomes an
    // empty string and is skipped the same way.
    const auto add = [&](const char* key, const QString& value) {
        if (value.isEmpty())
            return;
        keys.emplace_back(key);
        values.push_back(value.toUtf8());
    };
    add("host", url.host);
    add("port", url.port > 0 ? QString::number(url.port) : QString());
    add("user", url.user);
    add("dbname", url.dbname);
    add("application_name", QStringLiteral("kelvo-flash"));
    std::vector<const char*> key_list;
    std::vector<const char*> value_list;
    for (size_t i = 0; i < keys.size(); ++i) {
        key_list.push_back(keys[i].constData());
        value_list.push_back(values[i].constData());
    }
    // libpq finds the end of both arrays by the null pointer. The pointers lead into `keys` and
    // `values`, which must live until the call below.
    key_list.push_back(nullptr);
    value_list.push_back(nullptr);

    const std::unique_ptr<PGconn, void (*)(PGconn*)> conn(
        PQconnectStartParams(key_list.data(), value_list.data(), 0), PQfinish);
    if (!conn)
        throw DatabaseError(QStringLiteral("no memory for a database connection"));
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        return; // refused before any wait; the driver's connection says why
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waits.connect_seconds);
    // As libpq asks: poll as if the last step had wanted to write.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    // PGRES_POLLING_FAILED ends the loop without an exception, since a refusal is an answer too.
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (give_up())
            throw DatabaseInterrupted(QStringLiteral("interrupted while waiting for the database"));
        if (Clock::now() >= deadline)
            throw DatabaseTimeout(QStringLiteral("%1: no answer within %2 s (--db-connect-timeout)")
                                      .arg(url.text())
                                      .arg(waits.connect_seconds));
        pollfd p{};
        p.fd = PQsocket(conn.get()); // may change as libpq tries another address
        p.events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        // On a timeout or an interrupted call the state stays as it is, and the loop checks
        // `give_up` and the deadline again, at most about 20 ms later.
        const int ready = ::poll(&p, 1, SLICE_MS);
        if (ready < 0 && errno != EINTR)
            throw DatabaseError(QStringLiteral("waiting for the database: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (ready > 0)
            state = PQconnectPoll(conn.get());
    }
}
