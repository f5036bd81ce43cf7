/*
 * Moves blocking work to the global thread pool and brings its end, or its exception, back to a
 * waiting coroutine. runOffLoop starts each job independently; OfflineSerialWork queues jobs in a
 * State that one pool thread at a time drains. run is built on post and adds a promise to wait
 * for.
 */
#include "features/offline/data/offline_work.h"

#include <QCoro/QCoroFuture>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <exception>
#include <memory>

namespace velorune {

QCoro::Task<void> runOffLoop(std::function<void()> work)
{
    // QtConcurrent wraps foreign exceptions; carry the original across.
    struct Job {
        std::function<void()> work;
        std::exception_ptr failure;
    };
    // Shared by the coroutine and the pool thread, so the job outlives whichever lets go first.
    // failure is written before the future finishes and read after it, so it needs no lock.
    const auto job = std::make_shared<Job>(Job{std::move(work), nullptr});
    QFuture<void> running = QtConcurrent::run([job] {
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
    });
    co_await running;
    if (job->failure)
        std::rethrow_exception(job->failure);
}

struct OfflineSerialWork::State {
    QMutex mutex;
    std::deque<std::function<void()>> jobs;
    // A pool thread is running the jobs.
    bool draining = false;

    static void drain(const std::shared_ptr<State>& state)
    {
        while (true) {
            std::function<void()> job;
            {
                QMutexLocker lock(&state->mutex);
                if (state->jobs.empty()) {
                    // Cleared under the same lock as the empty test. Otherwise a post in between
                    // would see draining still set, start no thread and leave its job waiting.
                    state->draining = false;
                    return;
                }
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            // Runs without the lock, so a job may itself call post.
            job();
        }
    }
};

OfflineSerialWork::OfflineSerialWork() : d(std::make_shared<State>()) {}

OfflineSerialWork::~OfflineSerialWork() = default;

void OfflineSerialWork::post(std::function<void()> work)
{
    bool start = false;
    {
        QMutexLocker lock(&d->mutex);
        d->jobs.push_back(std::move(work));
        // exchange returns the old flag: of two quick posts to an idle queue, the first gets false
        // and starts a thread, the second gets true and only queues.
        start = !std::exchange(d->draining, true);
    }
    // The thread holds its own share of the state, which keeps the queue alive after the owner is
    // destroyed.
    if (start)
        QThreadPool::globalInstance()->start([state = d] { State::drain(state); });
}

QCoro::Task<void> OfflineSerialWork::run(std::function<void()> work)
{
    struct Job {
        std::function<void()> work;
        std::exception_ptr failure;
        QPromise<void> done;
    };
    const auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->done.start();
    QFuture<void> finished = job->done.future();
    post([job] {
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        // What the job held goes with it, on this thread.
        job->work = {};
        // Last, so that the waiter resumes only after failure is set and the captures are gone.
        job->done.finish();
    });
    co_await finished;
    if (job->failure)
        std::rethrow_exception(job->failure);
}

} // namespace velorune
