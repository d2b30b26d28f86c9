// The in-memory copy of a model file that the engine loads from and keeps while the model is
// loaded: the file's bytes, held in exactly their size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tts_engine.h"

namespace {

TEST(ModelFileBytes, CopyHoldsTheFileInItsOwnSize) {
    zltest::TempDir dir;
    // Empty, one byte, around the read block and a model's size (9.8 MB).
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{9800001}}) {
        std::string bytes(size, '\0');
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131u + k / 7u) & 0xFFu);
        const std::string path = dir.path() + "/model" + std::to_string(size) + ".dat";
        FILE* fp = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, fp);
        ASSERT_EQ(size, fwrite(bytes.data(), 1, size, fp));
        ASSERT_EQ(0, fclose(fp));
        const auto copy = etts_model_file_bytes(path.c_str());
        if (size == 0) {
            EXPECT_EQ(nullptr, copy) << "an empty file is no model";
            continue;
        }
        ASSERT_NE(nullptr, copy) << size;
        EXPECT_EQ(size, copy->size());
        EXPECT_EQ(size, copy->capacity()) << "the copy holds more than the file";
        EXPECT_TRUE(std::string(copy->data(), copy->size()) == bytes) << size;
    }
    EXPECT_EQ(nullptr, etts_model_file_bytes((dir.path() + "/missing.dat").c_str()));
    EXPECT_EQ(nullptr, etts_model_file_bytes(dir.path().c_str())) << "a folder cannot be read";
    EXPECT_EQ(nullptr, etts_model_file_bytes(nullptr));
}

}  // namespace
