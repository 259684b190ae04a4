#pragma once
// The thread that runs submitted video work in submission order. An encode
// has the device copy its pictures to layer memory and set an event; this
// thread waits for that event, codes the picture, and sets the event the
// device waits on before copying the results out. The submitting thread
// cannot do the coding: a driver may execute a command buffer inside the
// submission call itself.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::vulkan_layer {

struct VideoDevice;
struct VideoJob;

class VideoWorker {
public:
    explicit VideoWorker(VideoDevice* device);
    // Stops the thread; work still waiting for the device is dropped.
    ~VideoWorker();

    // Queues a submission's work; called before the submission reaches the driver.
    void enqueue(const std::vector<std::shared_ptr<VideoJob>>& jobs);
    // Withdraws work whose submission the driver refused.
    void cancel(const std::vector<std::shared_ptr<VideoJob>>& jobs);

private:
    void run();
    // True once the device set the job's event; false when the job was
    // cancelled or the worker stops first.
    bool wait_for_device(VideoJob& job);
    void finish(VideoJob& job);

    VideoDevice* mDevice;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::shared_ptr<VideoJob>> mQueue;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace vorn::vulkan_layer
