#include "base/EventQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Item {
    Item() = default;
    explicit Item(int v) : value(v) {}
    int value = 0;  // 0 is the queue's own wake-up item
};

// What the processor saw, shared with the test; the processor can be held
// inside its call until the test releases it.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> values;
    std::set<std::thread::id> threads;
    bool holdFirst = false;
    bool inside = false;
    bool released = false;

    void waitUntilInside() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    void waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return values.size() >= count; });
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

struct Processor {
    std::shared_ptr<Record> record;
    void operator()(const Item& item) {
        std::unique_lock<std::mutex> lock(record->mutex);
        record->values.push_back(item.value);
        record->threads.insert(std::this_thread::get_id());
        record->changed.notify_all();
        if (record->holdFirst && record->values.size() == 1) {
            record->inside = true;
            record->changed.notify_all();
            record->changed.wait(lock, [this] { return record->released; });
        }
    }
};

typedef kvx::EventQueue<Item, Processor, 300> Queue300;

}  // namespace

TEST(EventQueueTest, ProcessesInPostingOrderOnOneThread) {
    auto record = std::make_shared<Record>();
    {
        Queue300 queue(Processor{record});
        std::thread producer([&] {
            for (int i = 1; i <= 50; ++i) queue.post(Item(i));
        });
        producer.join();
        record->waitForCount(50);
    }
    std::vector<int> expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(record->snapshot(), expected);
    EXPECT_EQ(record->threads.size(), 1u);
    EXPECT_EQ(record->threads.count(std::this_thread::get_id()), 0u);
}

TEST(EventQueueTest, FullQueueDropsTheItemBeyondCapacity) {
    auto record = std::make_shared<Record>();
    record->holdFirst = true;
    Queue300 queue(Processor{record});
    queue.post(Item(1000));
    record->waitUntilInside();  // the consumer holds item 1000; the queue is empty
    for (int i = 1; i <= 301; ++i) queue.post(Item(i));
    record->release();
    record->waitForCount(301);

    std::vector<int> values = record->snapshot();
    ASSERT_EQ(values.size(), 301u);
    EXPECT_EQ(values.front(), 1000);
    EXPECT_EQ(values.back(), 300);  // 301 was dropped
}

TEST(EventQueueTest, DestructionProcessesNothingBeyondTheItemInHand) {
    auto record = std::make_shared<Record>();
    record->holdFirst = true;
    std::unique_ptr<Queue300> queue(new Queue300(Processor{record}));
    queue->post(Item(1));
    record->waitUntilInside();
    queue->post(Item(2));
    queue->post(Item(3));
    // The held item is released only once destruction has begun.
    Queue300* raw = queue.get();
    std::thread releaser([&] {
        while (!raw->stopping()) std::this_thread::yield();
        record->release();
    });
    queue.reset();
    releaser.join();
    EXPECT_EQ(record->snapshot(), std::vector<int>({1}));
}

TEST(EventQueueTest, IdleQueueStopsWithoutProcessingItsWakeUpItem) {
    auto record = std::make_shared<Record>();
    { Queue300 queue(Processor{record}); }
    EXPECT_TRUE(record->snapshot().empty());
}
