/*
 * Checks PCMQueue in its two forms: a ring of fixed capacity, and a linear queue, made with
 * capacity 0, that grows as needed. A ring overwrites its oldest bytes when full and counts in its
 * stream position how many bytes have left the front. Reads leave the data in place, while
 * dequeues and shifts remove it and move the position on. Test data are running letters, so a
 * wrong offset shows up as wrong text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utility/PCMQueue.h"

using zqs::PCMQueue;
using zqs::PCMQueuePtr;

namespace {
// Byte number i of the stream is the letter at i modulo 26, so a slice can be rebuilt from its
// position alone: bytes(25, 3) is "zab".
std::string bytes(int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('a' + (from + i) % 26);
    return s;
}
// Looks at the first bytes without removing them. Partial reads are allowed, so the result may be
// shorter than count.
std::string front(PCMQueue& q, int count) {
    std::string out(static_cast<size_t>(count), '\0');
    int got = q.readSamples(&out[0], count, true);
    out.resize(static_cast<size_t>(got));
    return out;
}
}  // namespace

TEST(PCMQueue, RingKeepsTheNewestBytesAndCountsTheStreamPosition) {
    PCMQueuePtr ring = PCMQueue::newQueue(8);
    ASSERT_TRUE(ring && ring->isRing());
    std::string ten = bytes(0, 10);
    // Ten bytes do not fit in a ring of 8, so the first two are passed over and the last eight are
    // kept. The return value is the length now held, not the number of bytes given.
    EXPECT_EQ(ring->queueAudio(ten.data(), 10), 8);
    EXPECT_EQ(ring->getStreamPos(), 0);  // skipped input bytes are not counted
    EXPECT_EQ(front(*ring, 8), ten.substr(2));

    PCMQueuePtr r = PCMQueue::newQueue(8);
    r->queueAudio(bytes(0, 6).data(), 6);
    r->queueAudio(bytes(6, 4).data(), 4);
    EXPECT_EQ(r->getLength(), 8);
    // 6 + 4 bytes exceed the capacity by 2, so the two oldest held bytes are overwritten and the
    // position moves to 2.
    EXPECT_EQ(r->getStreamPos(), 2);
    // The offsets meet when the ring is full, just as they do when it is empty, so they cannot
    // tell the two states apart; the length has to.
    EXPECT_EQ(r->readOffset(), r->writeOffset());
    EXPECT_EQ(front(*r, 8), bytes(2, 8));  // wraps in two pieces

    char out[8];
    EXPECT_EQ(r->dequeSamples(out, 5, false), 5);
    EXPECT_EQ(std::string(out, 5), bytes(2, 5));
    EXPECT_EQ(r->getStreamPos(), 7);
    // Queueing nothing just reports the length: 8 held minus 5 dequeued.
    EXPECT_EQ(r->queueAudio(nullptr, 0), 3);
}

TEST(PCMQueue, ShiftToLogicPos) {
    PCMQueuePtr r = PCMQueue::newQueue(16);
    r->queueAudio(bytes(0, 7).data(), 7);
    char out[8];
    r->dequeSamples(out, 5, false);  // stream position 5, 2 bytes held
    // Position 3 already lies behind the current 5, so nothing moves. Position 9 is 4 bytes ahead
    // with only 2 held: those 2 are dropped and reported, and the position still jumps to 9.
    EXPECT_EQ(r->shiftToLogicPos(3), 0);
    EXPECT_EQ(r->shiftToLogicPos(9), 2);
    EXPECT_EQ(r->getStreamPos(), 9);
    EXPECT_FALSE(r->haveData());
    r->queueAudio(bytes(0, 4).data(), 4);
    EXPECT_EQ(r->shiftToLogicPos(10), 1);
    EXPECT_EQ(front(*r, 3), bytes(1, 3));

    // Positions beyond 2^31 bytes (about 18.6 hours of 16 kHz audio) keep working.
    const int64_t late = (int64_t(1) << 31) + 100;
    EXPECT_EQ(r->shiftToLogicPos(late), 3);
    EXPECT_EQ(r->getStreamPos(), late);
    r->queueAudio(bytes(0, 4).data(), 4);
    EXPECT_EQ(r->shiftToLogicPos(late + 2), 2);
    EXPECT_EQ(r->getStreamPos(), late + 2);

    PCMQueuePtr linear = PCMQueue::newQueue(0);
    linear->queueAudio("abc", 3);
    // A linear queue does not take part in stream positions, so the call removes nothing.
    EXPECT_EQ(linear->shiftToLogicPos(2), 0);
}

TEST(PCMQueue, PartialReadsAndRanges) {
    for (int capacity : {0, 8}) {
        PCMQueuePtr q = PCMQueue::newQueue(capacity);
        q->queueAudio("xyz", 3);
        char out[8];
        // Without partial reads a request is met in full or not at all: asking for 4 of 3 held
        // bytes gives 0 and leaves all 3 in the queue.
        EXPECT_EQ(q->dequeSamples(out, 4, false), 0);
        EXPECT_EQ(q->getLength(), 3);
        EXPECT_EQ(q->readSamples(out, 4, false), 0);
        EXPECT_EQ(q->dequeSamples(out, 4, true), 3);
        EXPECT_EQ(std::string(out, 3), "xyz");
        EXPECT_FALSE(q->haveData());
    }
    PCMQueuePtr linear = PCMQueue::newQueue(0);
    linear->queueAudio("abcd", 4);
    char out[8];
    // Both ends of a range are included, so 1..2 is two bytes and needs a buffer of at least two.
    // On "abcd" the range 2..5 gives nothing in full but "cd" as a partial read. A start past the
    // end, a reversed range or a negative start gives 0.
    struct Range {
        int size, from, to;
        bool partial;
        int expected;
    } cases[] = {{8, 2, 5, false, 0}, {8, 2, 5, true, 2}, {8, 1, 2, false, 2}, {1, 1, 2, false, 0},
                 {8, 5, 6, true, 0}, {8, 3, 1, true, 0}, {8, -1, 2, true, 0}};
    for (const Range& c : cases) {
        EXPECT_EQ(linear->readSamples(out, c.size, c.from, c.to, c.partial), c.expected)
            << c.from << ".." << c.to << " partial " << c.partial;
    }
    PCMQueuePtr ring = PCMQueue::newQueue(8);
    ring->queueAudio("abcd", 4);
    // Reading by range is for linear queues; a ring gives 0 even though bytes 0..1 are held.
    EXPECT_EQ(ring->readSamples(out, 8, 0, 1, true), 0);
}

TEST(PCMQueue, LinearQueueGrowsExactlyAndShifts) {
    PCMQueuePtr q = PCMQueue::newQueue(0);
    ASSERT_FALSE(q->isRing());
    std::string hundred = bytes(0, 100), fifty = bytes(100, 50);
    EXPECT_EQ(q->queueAudio(hundred.data(), 100), 100);
    EXPECT_EQ(q->queueAudio(fifty.data(), 50), 150);
    // The capacity grows to exactly what is held, 100 + 50, with no spare room.
    EXPECT_EQ(q->getCapacity(), 150);
    EXPECT_EQ(q->shiftSize(30), 30);
    EXPECT_EQ(q->getLength(), 120);
    EXPECT_EQ(front(*q, 120), (hundred + fifty).substr(30));
    EXPECT_EQ(q->shiftSize(500), 120);
    EXPECT_EQ(q->getLength(), 0);
    EXPECT_EQ(q->queueAudio("ab", -5), 0);  // a negative count adds nothing
}

TEST(PCMQueue, RingShiftResetSnapshot) {
    PCMQueuePtr r = PCMQueue::newQueue(8);
    r->queueAudio("abcdef", 6);
    EXPECT_EQ(r->shiftSize(2), 2);
    EXPECT_EQ(r->getStreamPos(), 2);
    // Four bytes are held here. The dequeue takes three, and restore brings all four back, but the
    // stream position is not turned back and stays at 5.
    r->snapshot();
    char out[4];
    r->dequeSamples(out, 3, false);
    r->restore();
    EXPECT_EQ(r->getLength(), 4);
    EXPECT_EQ(front(*r, 4), "cdef");
    EXPECT_EQ(r->shiftSize(10), 4);  // a reset: the held bytes count as gone
    EXPECT_EQ(r->getStreamPos(), 9);  // 2 shifted + 3 dequeued + 4 reset
    EXPECT_EQ(r->readOffset(), 0);
    EXPECT_EQ(r->writeOffset(), 0);
}
