/*
 * Runs queued video jobs one at a time, in queue order, on a single thread. enqueue and cancel are
 * called from submitting threads and change the queue and each job's cancelled flag only under
 * mMutex. run pops a job under the lock, then does its control, query-reset or encode work outside
 * it. Each job that enqueue counts as pending gets exactly one finish: after it runs, when it was
 * cancelled, or when it is still queued at destruction.
 */
#include "emulators/vulkan_layer/video/video_worker.h"

#include <chrono>

#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_encode_execution.h"
#include "emulators/vulkan_layer/video/video_query_pool.h"

namespace vorn::vulkan_layer {

// mThread is the last member in the header, so every other member is constructed before run()
// starts on the new thread.
VideoWorker::VideoWorker(VideoDevice* device) : mDevice(device), mThread([this] { run(); }) {}

VideoWorker::~VideoWorker() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // mStop is set under the lock so that run cannot check the predicate and then block after
        // the flag changed.
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
    // After join, no other thread touches mQueue. Jobs left in it are finished here so that their
    // pending queries and the PendingWork count are returned.
    for (const std::shared_ptr<VideoJob>& job : mQueue) finish(*job);
}

void VideoWorker::enqueue(const std::vector<std::shared_ptr<VideoJob>>& jobs) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const std::shared_ptr<VideoJob>& job : jobs) {
            // Each query range added here is removed by finish for the same job.
            if (job->queryPool != nullptr) add_pending_queries(job->queryPool, job->firstQuery, job->queryCount);
            count_video_object(EVideoCounter::PendingWork, 1);
            mQueue.push_back(job);
        }
    }
    mWake.notify_all();
}

void VideoWorker::cancel(const std::vector<std::shared_ptr<VideoJob>>& jobs) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const std::shared_ptr<VideoJob>& job : jobs) job->cancelled = true;
}

// Polls the device event rather than blocking. The first 200 rounds yield, and after that each
// round sleeps 100 µs. Cancellation and stop are rechecked under the lock on every round.
bool VideoWorker::wait_for_device(VideoJob& job) {
    for (int attempt = 0;; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (job.cancelled || mStop) return false;
        }
        const VkResult status = mDevice->next.GetEventStatus(mDevice->device, job.deviceEvent);
        if (status == VK_EVENT_SET) return true;
        if (status != VK_EVENT_RESET) return false;  // the device was lost
        if (attempt < 200)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void VideoWorker::finish(VideoJob& job) {
    if (job.queryPool != nullptr) remove_pending_queries(job.queryPool, job.firstQuery, job.queryCount);
    count_video_object(EVideoCounter::PendingWork, -1);
}

void VideoWorker::run() {
    for (;;) {
        std::shared_ptr<VideoJob> job;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
            // run returns without draining the queue; the destructor finishes whatever is left.
            if (mStop) return;
            job = mQueue.front();
            mQueue.pop_front();
            // A job cancelled before it is popped is finished without running.
            if (job->cancelled) {
                lock.unlock();
                finish(*job);
                continue;
            }
        }
        switch (job->kind) {
            case VideoJob::EKind::Control: run_control(*job); break;
            case VideoJob::EKind::ResetQueries: reset_queries(job->queryPool, job->firstQuery, job->queryCount); break;
            case VideoJob::EKind::Encode:
                // An invalid encode is reported instead of run. When the wait fails, hostEvent is
                // not set either.
                if (!job->encode.valid) {
                    report_failed_encode(*job);
                } else if (wait_for_device(*job)) {
                    run_encode(*job);
                    // The device goes on once this is set; nothing of the
                    // job's results is written after it.
                    mDevice->next.SetEvent(mDevice->device, job->hostEvent);
                }
                break;
        }
        // Reached by every popped job that was not cancelled, whatever its kind or outcome.
        finish(*job);
    }
}

}  // namespace vorn::vulkan_layer
