#include "features/offline/data/offline_work.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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

} // namespace velorune
