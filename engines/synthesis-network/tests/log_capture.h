#pragma once
// Runs a test in a private working directory, where the runtime's "ERROR_LOG" and
// "INFO_LOG" are created, and reads them back.
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace sntest {

class LogDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string errorLog() const;
    std::string infoLog() const;
    // Number of records whose message is text in the given log content.
    static int countRecords(const std::string& log, const std::string& text);
    const std::string& dir() const { return tmp_.path(); }

private:
    zltest::TempDir tmp_;
    std::string old_;
};

}  // namespace sntest
