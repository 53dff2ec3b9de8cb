#include "production/database_connection.h"

#include "production/production_database.h"
#include "production/server_answer.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;
// How often a waiting board looks at its stop signal and at the step under way.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(20);
// A step asked for after the stop (the record of an interrupted board) gets this long before it
// is given up for the spool.
constexpr auto GRACE_AFTER_STOP = std::chrono::milliseconds(500);

} // namespace

struct DatabaseConnection::Step {
    std::function<void(ProductionDatabase&)> work;
    std::exception_ptr error;
    bool started = false;
    bool done = false;
    bool abandoned = false; // nobody waits for it any more
    bool broken = false;    // its socket was shut down
    Clock::time_point deadline;
};

DatabaseConnection::DatabaseConnection(DatabaseUrl url, DatabaseWaits waits)
    : url_(std::move(url)), waits_(waits), thread_([this] { serve(); }) {}

DatabaseConnection::~DatabaseConnection() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        // A step still under way is cut short rather than waited out.
        if (current_ && socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);
    }
    changed_.notify_all();
    thread_.join();
}

void DatabaseConnection::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_)
            break;
        current_ = queue_.front();
        queue_.pop_front();
        current_->started = true;
        const bool connected = db_ != nullptr;
        current_->deadline =
            Clock::now() + std::chrono::seconds(waits_.statement_seconds) +
            (connected ? std::chrono::seconds(0) : std::chrono::seconds(waits_.connect_seconds));
        const std::shared_ptr<Step> step = current_;
        lock.unlock();
        std::exception_ptr error;
        try {
            if (!db_) {
                // The driver's connect can't be cut short; it starts once the server answers.
                if (url_.kind == DatabaseUrl::Kind::postgresql)
                    await_server_answer(url_, waits_, [this, &step] {
                        std::lock_guard<std::mutex> given_up_lock(mutex_);
                        return quit_ || step->abandoned;
                    });
                db_ = std::make_unique<ProductionDatabase>(url_, waits_);
            }
            {
                std::lock_guard<std::mutex> socket_lock(mutex_);
                socket_ = db_->socket_descriptor();
            }
            step->work(*db_);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        socket_ = -1;
        const bool broken = step->broken;
        if (error || broken) {
            // The connection is not trusted after a failure: the next step connects afresh.
            lock.unlock();
            db_.reset();
            lock.lock();
        }
        if (broken && !error)
            error = std::make_exception_ptr(DatabaseTimeout(QStringLiteral("cut short")));
        step->error = error;
        step->done = true;
        current_.reset();
        changed_.notify_all();
    }
    lock.unlock();
    db_.reset();
}

void DatabaseConnection::break_if_overdue(std::unique_lock<std::mutex>&) {
    if (current_ && !current_->broken && Clock::now() >= current_->deadline) {
        current_->broken = true;
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);
    }
}

void DatabaseConnection::run(const std::function<void(ProductionDatabase&)>& work,
                             const std::atomic<bool>* keep_going) {
    auto step = std::make_shared<Step>();
    step->work = work;
    const bool stopped_before = keep_going && !keep_going->load();
    const Clock::time_point grace_end = Clock::now() + GRACE_AFTER_STOP;
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(step);
    changed_.notify_all();
    for (;;) {
        changed_.wait_for(lock, WAIT_SLICE, [&] { return step->done; });
        if (step->done)
            break;
        // Every waiter watches the step under way, so an overdue one is ended even when its own
        // board has stopped waiting for it.
        break_if_overdue(lock);
        if (keep_going && !keep_going->load() && (!stopped_before || Clock::now() >= grace_end)) {
            step->abandoned = true;
            if (!step->started)
                queue_.erase(std::find(queue_.begin(), queue_.end(), step));
            throw DatabaseInterrupted(QStringLiteral("interrupted while waiting for the database"));
        }
        if (step->started && Clock::now() >= step->deadline) {
            step->abandoned = true;
            throw DatabaseTimeout(QStringLiteral("%1: no answer within %2 s (--db-timeout)")
                                      .arg(url_.text())
                                      .arg(waits_.statement_seconds));
        }
    }
    if (step->error)
        std::rethrow_exception(step->error);
}
