/*
 * The pipeline and its hashing task share one Shared block under one mutex. acquire takes a buffer
 * from the free list; the caller fills it and either submits it to the FIFO queue or releases it.
 * The single task hashes queued buffers in submission order and puts each back on the free list.
 * hexDigest sets closing and waits for the task to drain the queue and set done before reading the
 * digest. The destructor instead drops the queue.
 */
#include "store/hash_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/tasks.h"

// Shared with the hashing task, which may outlive the pipeline object by a
// moment when an upload is abandoned.
struct HashPipeline::Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_ptr<ContentHasher> hasher;
    std::vector<std::unique_ptr<char[]>> memory;
    std::vector<char*> free;
    std::deque<std::pair<char*, size_t>> queue;
    size_t slot_size = 0;
    bool closing = false;
    bool done = false;
};

void HashPipeline::hashLoop(const std::shared_ptr<Shared>& s) {
    std::unique_lock<std::mutex> lk(s->mu);
    for (;;) {
        // Closing alone does not end the loop: buffers still queued are hashed first, so hexDigest
        // covers every submitted byte.
        s->cv.wait(lk, [&] { return !s->queue.empty() || s->closing; });
        if (s->queue.empty()) break;
        auto [buf, n] = s->queue.front();
        s->queue.pop_front();
        // The lock is dropped during update, so acquire, submit and release go on while a buffer
        // is hashed.
        lk.unlock();
        s->hasher->update(buf, n);
        lk.lock();
        s->free.push_back(buf);
        s->cv.notify_all();
    }
    s->done = true;
    s->cv.notify_all();
}

HashPipeline::HashPipeline(std::unique_ptr<ContentHasher> hasher, size_t slots, size_t slot_size)
    : s_(std::make_shared<Shared>()) {
    s_->hasher = std::move(hasher);
    s_->slot_size = slot_size;
    for (size_t i = 0; i < slots; ++i) {
        s_->memory.emplace_back(new char[slot_size]);
        s_->free.push_back(s_->memory.back().get());
    }
    // The task holds its own copy of the shared pointer, so Shared and its buffers outlive the
    // pipeline while an update is still running.
    startTask("upload-hash", [s = s_]() { hashLoop(s); });
}

HashPipeline::~HashPipeline() {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->closing = true;
    s_->queue.clear();  // an abandoned upload's bytes need no hash
    s_->cv.notify_all();
}

size_t HashPipeline::slotSize() const { return s_->slot_size; }

char* HashPipeline::acquire() {
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->cv.wait(lk, [&] { return !s_->free.empty(); });
    char* buf = s_->free.back();
    s_->free.pop_back();
    return buf;
}

void HashPipeline::submit(char* buf, size_t n) {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->queue.emplace_back(buf, n);
    s_->cv.notify_all();
}

void HashPipeline::release(char* buf) {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->free.push_back(buf);
    s_->cv.notify_all();
}

std::string HashPipeline::hexDigest() {
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->closing = true;
    s_->cv.notify_all();
    s_->cv.wait(lk, [&] { return s_->done; });
    return s_->hasher->hexDigest();
}
