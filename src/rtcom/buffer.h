// Byte queues shared by the serial driver's interrupt handler and the program.
#pragma once
#include <cstdint>

struct RINGBUF {
    unsigned char* Start;
    unsigned char* ReadPtr;
    unsigned char* WritePtr;
    uint16_t Used;
    uint16_t Size;
};

RINGBUF* CreateBuffer(uint16_t size);
void DestroyBuffer(RINGBUF** buffer);
int PutInBuffer(RINGBUF* buffer, const unsigned char* data, int count);
int GetOfBuffer(RINGBUF* buffer, unsigned char* destination, int count);
