// Every test program of this folder gets a writable library-data folder of its own, so that
// the device identity is made once and stays the same for the whole run.
#include <gtest/gtest.h>

#include "core/utility/PlatformPaths.h"
#include "temp_dir.h"

namespace {

class WritableFolder : public ::testing::Environment {
public:
    void SetUp() override { zqs::PlatformPaths::setWriteableLibraryDataPath(dir_.path() + "/"); }
    void TearDown() override { zqs::PlatformPaths::setWriteableLibraryDataPath(""); }

private:
    zltest::TempDir dir_;
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WritableFolder());

}  // namespace
