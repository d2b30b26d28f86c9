/*
 * Checks the sizes, storage and copy limits of CpuVector and the growth of Container. Block
 * addresses and capacities in bytes show when storage is reused or replaced, and the error log
 * shows which copies were cut short. The copy test builds on its own earlier steps, so their order
 * matters.
 */
#include <cstdlib>

#include "Vector.h"
#include "log_capture.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using VectorTest = LogDirTest;

TEST_F(VectorTest, ConstructionAndResizeKeepTheBlock) {
    CpuVector<int> empty(0);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getData(), nullptr);
    empty.resize(0, 5);
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getCapacityBytes(), 0u);

    CpuVector<int> v(10);
    EXPECT_EQ(v.getCapacityBytes(), 40u);
    for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(v.getValue(i), 0);
    int* block = v.getData();
    v.resize(3, 7);
    // Shrinking keeps the 40-byte block and refills the 3 live elements; growing to 12 ints then
    // needs 48 bytes.
    EXPECT_EQ(v.getData(), block);
    EXPECT_EQ(v.getCapacityBytes(), 40u);
    EXPECT_EQ(v.getSize(), 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(v.getValue(i), 7);
    v.resize(12, -1);
    EXPECT_EQ(v.getCapacityBytes(), 48u);
    EXPECT_EQ(v.getValue(11), -1);

    float* adopted = static_cast<float*>(std::malloc(2 * sizeof(float)));
    adopted[0] = 1.5f;
    adopted[1] = 2.5f;
    // The vector takes over the malloc block, so the test does not free it.
    CpuVector<float> owner(2, adopted);
    EXPECT_EQ(owner.getValue(1), 2.5f);
    owner.zero();
    EXPECT_EQ(owner.getValue(1), 0.0f);
}

TEST_F(VectorTest, CopiesStayInsideBothVectors) {
    CpuVector<int> big(5);
    for (unsigned i = 0; i < 5; ++i) big.setValue(i, static_cast<int>(i) + 1);
    CpuVector<int> small(2);
    small.setValue(0, 9);
    small.setValue(1, 8);

    big.copyFrom(small);  // smaller source: only its elements move
    EXPECT_EQ(big.getValue(0), 9);
    EXPECT_EQ(big.getValue(1), 8);
    EXPECT_EQ(big.getValue(2), 3);
    EXPECT_EQ(big.getSize(), 5u);

    int out[5] = {0};
    // With both numbers 0 the whole vector is copied, and the count, 5, is returned.
    EXPECT_EQ(big.copyTo(out, 0, 0), 5u);
    EXPECT_EQ(out[4], 5);

    CaptureStdout();
    small.copyFrom(big);  // larger source: reported, cut to this vector
    int src[4] = {1, 2, 3, 4};
    // From position 1 there is room for one element, so src[0] lands in small[1]. The copyTo below
    // likewise moves that single element to dst[0].
    small.copyFrom(src, 1, 4);
    int dst[8] = {0};
    small.copyTo(dst, 1, 5);
    std::string out2 = GetCapturedStdout();
    EXPECT_EQ(small.getValue(0), 9);
    EXPECT_EQ(small.getValue(1), 1);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(countRecords(errorLog(), " "), 3);
    EXPECT_NE(errorLog().find("FILE:src/Vector.cpp LINE:40 FUNC:copyFrom"), std::string::npos);
    EXPECT_NE(errorLog().find("LINE:47 FUNC:copyFrom"), std::string::npos);
    EXPECT_NE(errorLog().find("LINE:64 FUNC:copyTo"), std::string::npos);

    CpuVector<int> copy(big);  // a copy has its own block
    EXPECT_NE(copy.getData(), big.getData());
    EXPECT_EQ(copy.getValue(4), 5);
    small.copyTo(copy);
    EXPECT_EQ(copy.getValue(1), 1);
}

TEST(ContainerTest, GrowsByNineSlotsKeepingOrder) {
    Container<int> c;
    EXPECT_EQ(c.capacity_, 8u);
    EXPECT_EQ(c.size_, 0u);
    for (int i = 0; i < 8; ++i) c.push_back(i * 10);
    EXPECT_EQ(c.capacity_, 8u);
    c.push_back(80);
    // The ninth element triggers growth from 8 to 8 + 9 = 17; the eighteenth makes it 26.
    EXPECT_EQ(c.capacity_, 17u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c[i], i * 10);
    for (int i = 9; i < 18; ++i) c.push_back(i);
    EXPECT_EQ(c.capacity_, 26u);
    EXPECT_EQ(c.size_, 18u);
}

}  // namespace
