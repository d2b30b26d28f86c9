/*
 * Queues bytes either in a fixed circular buffer or in a growing linear one, a choice made once at
 * creation that later calls branch on. In a ring the data runs from readPos towards writePos,
 * wrapping at bufferEnd, and length tells full from empty when the two meet. In a linear queue the
 * data starts at buffer, and removal moves the remainder down to it.
 */
#include "core/utility/PCMQueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zqs {

PCMQueue::PCMQueue(int capacity) : capacity(capacity > 0 ? capacity : 0), ring(capacity > 0) {}

PCMQueue::~PCMQueue() { free(buffer); }

Memory::zqs_shared_ptr<PCMQueue> PCMQueue::newQueue(int capacity) {
    Memory::zqs_shared_ptr<PCMQueue> queue(new (std::nothrow) PCMQueue(capacity));
    if (!queue) return queue;
    if (capacity > 0) {
        queue->buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity)));
        // The half-built queue is released by its shared pointer on return; its buffer is still
        // null, which free accepts.
        if (!queue->buffer) return Memory::zqs_shared_ptr<PCMQueue>();
        queue->readPos = queue->writePos = queue->buffer;
        queue->bufferEnd = queue->buffer + capacity;
    }
    return queue;
}

int PCMQueue::queueAudio(const void* bytes, int count) {
    if (count <= 0 || !bytes) return length;
    const unsigned char* source = static_cast<const unsigned char*>(bytes);
    if (!ring) {
        // Compared by subtraction because length + count could itself overflow an int.
        if (count > INT32_MAX - length) return -1;
        int needed = length + count;
        if (capacity < needed || !buffer) {
            // The result goes to a temporary so that a failed realloc leaves buffer owning the old
            // block. Growth is exact: 100 held bytes plus 20 new ones give a capacity of 120.
            unsigned char* grown = static_cast<unsigned char*>(realloc(buffer, static_cast<size_t>(needed)));
            if (!grown) return -1;
            buffer = grown;
            capacity = needed;
        }
        memcpy(buffer + length, source, static_cast<size_t>(count));
        length += count;
        return length;
    }
    int written = count;
    if (written > capacity) {
        source += written - capacity;  // only the newest bytes fit
        written = capacity;
    }
    // Counts the held bytes about to be overwritten: with capacity 8, length 6 and 5 new bytes, 3
    // are lost and streamPos rises by 3.
    if (length + written > capacity) streamPos += length + written - capacity;
    int first = static_cast<int>(bufferEnd - writePos);
    if (first > written) first = written;
    memcpy(writePos, source, static_cast<size_t>(first));
    if (written > first) memcpy(buffer, source + first, static_cast<size_t>(written - first));
    writePos += written;
    // One subtraction is enough, since written is at most capacity. In the example above, writing
    // from offset 6 puts 2 bytes at the end and 3 at the start, leaving writePos at offset 3.
    if (writePos >= bufferEnd) writePos -= capacity;
    length += written;
    if (length >= capacity) {
        length = capacity;
        // In a full ring the oldest byte sits where the next write will go, so reading must resume
        // there.
        readPos = writePos;
    }
    return length;
}

int PCMQueue::copyFromRing(unsigned char* destination, int count) const {
    if (count > length) count = length;
    // The bytes up to the buffer's end come first, then the wrapped rest: with capacity 8, read
    // offset 6 and count 5, that is 2 bytes and then 3.
    int first = static_cast<int>(bufferEnd - readPos);
    if (first > count) first = count;
    memcpy(destination, readPos, static_cast<size_t>(first));
    if (count > first) memcpy(destination + first, buffer, static_cast<size_t>(count - first));
    return count;
}

// Needs a count no larger than length; the callers check this, and it also keeps the wrap to a
// single subtraction.
void PCMQueue::advanceRead(int count) {
    readPos += count;
    if (readPos >= bufferEnd) readPos -= capacity;
    length -= count;
    streamPos += count;
}

int PCMQueue::readSamples(void* destination, int count, bool partial) {
    if (count <= 0 || !destination || length <= 0) return 0;
    if (length < count && !partial) return 0;
    int copied = count < length ? count : length;
    if (ring) return copyFromRing(static_cast<unsigned char*>(destination), copied);
    memcpy(destination, buffer, static_cast<size_t>(copied));
    return copied;
}

int PCMQueue::readSamples(void* destination, int destinationSize, int from, int to, bool partial) {
    if (ring || !destination || from < 0) return 0;
    // Both ends are included, so 2 to 5 means 4 bytes; 64-bit arithmetic keeps the + 1 from
    // overflowing when to is the largest int.
    int64_t wanted = static_cast<int64_t>(to) - from + 1;
    int64_t available = static_cast<int64_t>(length) - from;
    if (wanted < 0 || available < 0) return 0;
    // With length 5, asking for 3 to 6 wants 4 bytes but finds 2: partial copies those 2,
    // otherwise nothing is copied.
    if (available < wanted) wanted = partial ? available : 0;
    // A destination that is too small gets nothing rather than a shortened copy.
    if (destinationSize < wanted) return 0;
    if (wanted > 0) memcpy(destination, buffer + from, static_cast<size_t>(wanted));
    return static_cast<int>(wanted);
}

int PCMQueue::dequeSamples(void* destination, int count, bool partial) {
    if (count <= 0 || !destination || length <= 0) return 0;
    if (length < count && !partial) return 0;
    if (!ring) {
        int copied = count < length ? count : length;
        memcpy(destination, buffer, static_cast<size_t>(copied));
        length -= copied;
        if (length > 0) memmove(buffer, buffer + copied, static_cast<size_t>(length));
        return copied;
    }
    int copied = copyFromRing(static_cast<unsigned char*>(destination), count);
    // An emptied ring restarts at the buffer's beginning, so the next write of up to capacity
    // bytes needs no wrap.
    if (copied >= length) {
        streamPos += copied;
        length = 0;
        readPos = writePos = buffer;
    } else {
        advanceRead(copied);
    }
    return copied;
}

int PCMQueue::shiftSize(int count) {
    if (count <= 0) return 0;
    if (!ring) {
        if (count < length) {
            length -= count;
            memmove(buffer, buffer + count, static_cast<size_t>(length));
            return count;
        }
        int old = length;
        length = 0;
        return old;
    }
    if (count >= length) {
        int old = length;
        // Besides emptying the ring, reset adds the dropped bytes to streamPos and clears the
        // snapshot, hence the length is saved first.
        reset();
        return old;
    }
    advanceRead(count);
    return count;
}

// Returns the number of held bytes dropped. With streamPos 100 and 50 bytes held, position 120
// drops 20, while 200 drops all 50 and moves streamPos straight to 200. A position already passed
// changes nothing.
int PCMQueue::shiftToLogicPos(int64_t position) {
    int64_t distance = position - streamPos;
    if (!ring || distance <= 0) return 0;
    if (distance < length) {
        advanceRead(static_cast<int>(distance));
        return static_cast<int>(distance);
    }
    int old = length;
    readPos = writePos = buffer;
    length = 0;
    streamPos = position;
    return old;
}

void PCMQueue::reset() {
    // Must come before length is cleared, or the discarded bytes would be missing from the stream
    // position.
    streamPos += length;
    readPos = writePos = savedReadPos = savedWritePos = buffer;
    bufferEnd = buffer ? buffer + capacity : nullptr;
    savedLength = 0;
    length = 0;
}

// Saves the length and positions but not the bytes, so restore can bring back ring data that was
// read only while no later write has covered it.
void PCMQueue::snapshot() {
    savedLength = length;
    savedReadPos = readPos;
    savedWritePos = writePos;
}

// On a ring, call snapshot or reset first: the saved pointers start out null.
void PCMQueue::restore() {
    length = savedLength;
    readPos = savedReadPos;
    writePos = savedWritePos;
}

}  // namespace zqs
