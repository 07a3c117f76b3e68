// The serial worker lane: what runs on it when the lane goes, and who waits for that.

#include "client/app/tasklane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using ui::tasks::Lane;

namespace {

// A job that says when it began, runs until `stop`, lingers a moment (so a wait that does not wait shows)
// and then says it ended.
struct Job {
    std::promise<void> began;
    std::atomic<bool> stop{false}, ended{false};

    void operator()() {
        began.set_value();
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = true;
    }

    // Posts itself and then another job to `lane`, and waits until it has begun.
    void startOn(Lane& lane, std::atomic<int>& others) {
        lane.post([this] { (*this)(); });
        lane.post([&others] { ++others; });
        began.get_future().wait();
    }
};

} // namespace

TEST(Lane, CloseDropsTheWaitingJobsAndWaitsForTheRunningOne) {
    Job job;
    std::atomic<int> others{0};
    Lane lane;
    job.startOn(lane, others);
    job.stop = true; // as the owner of a job tells it to stop
    lane.close();
    EXPECT_TRUE(job.ended);
    lane.post([&others] { ++others; }); // a closed lane takes no more
    // A job it took would count as work until it had run: once no lane has work, it would have run.
    EXPECT_TRUE(Lane::waitIdle(10000));
    EXPECT_EQ(others, 0);
}

// A request that waits for the broker is not waited for when its lane goes, only at the program's end.
TEST(Lane, ADroppedLaneLeavesItsRunningJobToSettle) {
    Job job;
    std::atomic<int> others{0};
    {
        Lane lane;
        job.startOn(lane, others);
    }
    EXPECT_FALSE(job.ended);
    job.stop = true;
    Lane::settle();
    EXPECT_TRUE(job.ended);
    EXPECT_EQ(others, 0);
}

// A list that goes while a request waits for the broker must not wait for the requests of lists that went
// before it: the drop of a lane leaves the running jobs of earlier drops alone.
TEST(Lane, ADropWaitsForNoRunningJobOfAnEarlierDrop) {
    Job first, second;
    std::atomic<int> others{0};
    auto earlier = std::make_unique<Lane>();
    first.startOn(*earlier, others);
    earlier.reset();
    auto later = std::make_unique<Lane>();
    second.startOn(*later, others);
    std::future<void> dropped = std::async(std::launch::async, [&later] { later.reset(); });
    const bool returned = dropped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the second drop waits for the first drop's job";
    EXPECT_FALSE(first.ended);
    first.stop = second.stop = true;
    dropped.wait();
    Lane::settle();
    EXPECT_TRUE(first.ended && second.ended);
    EXPECT_EQ(others, 0);
}
