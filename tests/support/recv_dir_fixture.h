// RecvDirTest: a temporary configuration folder whose config.json points the
// receive directory at a temporary folder, for store tests without a server.
#pragma once
#include <gtest/gtest.h>

#include <string>

class RecvDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a file with the given modification time (Unix seconds; 0 = now).
    void put(const std::string& rel, const std::string& data, long long mtime = 0);

    std::string root_;
    std::string recv_dir_;
};
