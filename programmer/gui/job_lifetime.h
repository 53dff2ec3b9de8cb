#pragma once
// Waiting for a job's thread before its object goes.
//
// QThread::wait() orders everything the finished thread did before whatever follows the wait,
// but Qt 5 builds that on raw futexes which ThreadSanitizer can't see. Under TSan the job's end
// and the wait are therefore also announced to it, so destroying a waited-for job is not taken
// for a race. In other builds these are plain wait() and nothing.

#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// Call once, before the job starts: its thread announces its end as its last act.
inline void announce_job_end(QThread* job) {
#if defined(__SANITIZE_THREAD__)
    QObject::connect(
        job, &QThread::finished, job, [job] { __tsan_release(job); }, Qt::DirectConnection);
#else
    (void)job;
#endif
}

// Waits until the job's thread has returned from run().
inline void wait_for_job(QThread* job) {
    job->wait();
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(job);
#endif
}
