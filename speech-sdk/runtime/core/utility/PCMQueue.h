#pragma once
// The byte queue of the audio path. Created with a positive capacity it is a fixed ring that
// drops its oldest bytes on overflow and counts a stream position (the bytes that have left
// it since creation, 64-bit so a device running for days never wraps); with capacity 0 or
// less it is a linear buffer that grows as needed. No lock: one user at a time.
#include <cstdint>

#include "core/utility/Memory/zqs_shared_ptr.h"

namespace zqs {

class PCMQueue {
public:
    // Empty when a ring's buffer cannot be allocated.
    static Memory::zqs_shared_ptr<PCMQueue> newQueue(int capacity);
    ~PCMQueue();
    PCMQueue(const PCMQueue&) = delete;
    PCMQueue& operator=(const PCMQueue&) = delete;

    // Appends; the new length, or -1 when a linear queue cannot grow (it keeps its data).
    int queueAudio(const void* bytes, int count);
    // Copies from the front without removing; without partial, nothing unless count are held.
    int readSamples(void* destination, int count, bool partial);
    // Linear queues: copies offsets from..to inclusive.
    int readSamples(void* destination, int destinationSize, int from, int to, bool partial);
    // Copies from the front and removes what was copied.
    int dequeSamples(void* destination, int count, bool partial);
    int shiftSize(int count);
    // Rings: drops bytes until the stream position reaches position.
    int shiftToLogicPos(int64_t position);
    bool haveData() const { return length > 0; }
    void reset();
    void snapshot();
    void restore();

    int getLength() const { return length; }
    int getCapacity() const { return capacity; }
    bool isRing() const { return ring; }
    int64_t getStreamPos() const { return streamPos; }
    // Offset of the ring's read and write positions from the start of its buffer.
    int readOffset() const { return static_cast<int>(readPos - buffer); }
    int writeOffset() const { return static_cast<int>(writePos - buffer); }

private:
    explicit PCMQueue(int capacity);
    // Copies up to count held bytes from the ring's front without moving anything.
    int copyFromRing(unsigned char* destination, int count) const;
    void advanceRead(int count);

    int length = 0;
    unsigned char* buffer = nullptr;
    int capacity;
    bool ring;
    unsigned char* readPos = nullptr;
    unsigned char* writePos = nullptr;
    unsigned char* bufferEnd = nullptr;
    int savedLength = 0;
    unsigned char* savedReadPos = nullptr;
    unsigned char* savedWritePos = nullptr;
    int64_t streamPos = 0;
};

typedef Memory::zqs_shared_ptr<PCMQueue> PCMQueuePtr;

}  // namespace zqs
