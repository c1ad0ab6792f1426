// Fixed-size circular byte queues. Every byte of the storage is usable: Used alone tells a full
// queue from an empty one when ReadPtr meets WritePtr. The copy loops run with interrupts held
// off so that the interrupt handler never meets a half-updated record.
#include "rtcom/buffer.h"

#include <new>

#include "pc/hw.h"

RINGBUF* CreateBuffer(uint16_t size) {
    RINGBUF* buffer = new (std::nothrow) RINGBUF;
    if (buffer == nullptr) return nullptr;
    unsigned char* storage = size == 0 ? nullptr : new (std::nothrow) unsigned char[size];
    if (storage == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->Used = 0;
    buffer->Size = size;
    buffer->Start = storage;
    buffer->ReadPtr = storage;
    buffer->WritePtr = storage;
    return buffer;
}

// The owner drops its handle afterwards; the variable itself is left as it was.
void DestroyBuffer(RINGBUF** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    delete[](*buffer)->Start;
    delete *buffer;
}

int PutInBuffer(RINGBUF* buffer, const unsigned char* data, int count) {
    // Tested before interrupts go off: the other party on this queue only ever frees room.
    if (buffer == nullptr || buffer->Used == buffer->Size) return 0;
    DisableInterrupts();
    unsigned char* end = buffer->Start + buffer->Size;
    int stored = 0;
    while (stored < count) {
        *buffer->WritePtr++ = data[stored];
        if (buffer->WritePtr == end) buffer->WritePtr = buffer->Start;
        ++buffer->Used;
        ++stored;
        if (buffer->WritePtr == buffer->ReadPtr) break;  // just became full
    }
    EnableInterrupts();
    return stored;
}

int GetOfBuffer(RINGBUF* buffer, unsigned char* destination, int count) {
    if (buffer == nullptr) return 0;
    DisableInterrupts();
    unsigned char* end = buffer->Start + buffer->Size;
    int taken = 0;
    for (;;) {
        if (buffer->ReadPtr == buffer->WritePtr && buffer->Used != buffer->Size) break;  // empty
        if (taken >= count) break;
        destination[taken++] = *buffer->ReadPtr++;
        if (buffer->ReadPtr == end) buffer->ReadPtr = buffer->Start;
        --buffer->Used;
    }
    EnableInterrupts();
    return taken;
}
