#pragma once
// The one database connection of a station process, shared by all its boards: a thread of its
// own holds it (a Qt SQL connection belongs to the thread that opened it), and each board hands it
// one step at a time (a number to allocate, a record to store). A server's connection limit is
// then a limit on stations, not on boards.
//
// No wait is without a bound: a step waits at most DatabaseWaits::statement_seconds once it
// runs (plus connect_seconds when the connection must be made first); a step that outlasts it
// fails with DatabaseTimeout, and the connection's socket is shut down so that the thread is free
// again and the next step connects afresh (a server that is paused still takes the bytes but
// never answers, so only the client can end the wait). A stop asked for while a board waits
// (Ctrl-C) ends that wait at once with DatabaseInterrupted, and a connect under way is ended
// within a slice as well (server_answer.h), so the process is free to end. A step given up on may
// still finish later on the connection's thread; records carry a unique id, so a record stored
// there and also spooled is kept once.

#include "production/database_url.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ProductionDatabase;

// A step that outlasted its bound.
class DatabaseTimeout : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// A wait for the database ended by a stop (Ctrl-C).
class DatabaseInterrupted : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class DatabaseConnection {
public:
    DatabaseConnection(DatabaseUrl url, DatabaseWaits waits);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Runs `step` on the connection's thread, connecting first when there is no connection;
    // rethrows what it throws (a DatabaseError drops the connection). `keep_going`, when given,
    // is watched while waiting. Throws DatabaseTimeout or DatabaseInterrupted as above.
    void run(const std::function<void(ProductionDatabase&)>& step,
             const std::atomic<bool>* keep_going = nullptr);

    const DatabaseWaits& waits() const { return waits_; }

private:
    struct Step;
    void serve();
    void break_if_overdue(std::unique_lock<std::mutex>& lock);

    const DatabaseUrl url_;
    const DatabaseWaits waits_;
    std::unique_ptr<ProductionDatabase> db_; // only the connection's thread touches it
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Step>> queue_;
    std::shared_ptr<Step> current_; // the step under way
    int socket_ = -1;               // of the connection while a step runs on it
    bool quit_ = false;
    std::thread thread_;
};
