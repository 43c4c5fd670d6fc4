// Hashing beside the I/O: buffers handed over are hashed in order by a task
// of their own, so a large upload is received, written and hashed at once
// instead of one after the other.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "store/storage_layout.h"

class HashPipeline {
public:
    // The hasher may already hold the bytes that came before. `slots`
    // buffers of `slot_size` bytes are the pipeline's only memory.
    HashPipeline(std::unique_ptr<ContentHasher> hasher, size_t slots, size_t slot_size);
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    size_t slotSize() const;
    // A free buffer; waits while every buffer is still being hashed.
    char* acquire();
    // Hashes the first n bytes of a buffer from acquire(), then frees it.
    void submit(char* buf, size_t n);
    // Frees a buffer from acquire() unhashed.
    void release(char* buf);
    // Waits for every submitted buffer; the pipeline is finished afterwards.
    std::string hexDigest();

private:
    struct Shared;
    static void hashLoop(const std::shared_ptr<Shared>& s);
    std::shared_ptr<Shared> s_;
};
