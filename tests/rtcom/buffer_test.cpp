/*
 * Checks the byte queue of rtcom/buffer.h for order, capacity, wrap-around, interrupt handling and
 * failed allocations. The fixture resets the simulated hardware before each test and destroys the
 * queue after it; a test that uses a queue calls Make first and then goes through Put and Get,
 * which return what was really stored or taken. The hardware trace shows when a call touches the
 * interrupt flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_hw.h"
#include "rtcom/buffer.h"

namespace {

class RingBuffer : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { DestroyBuffer(&buffer); }

    void Make(uint16_t size) {
        buffer = CreateBuffer(size);
        ASSERT_NE(buffer, nullptr);
    }
    int Put(const std::string& s) {
        return PutInBuffer(buffer, reinterpret_cast<const unsigned char*>(s.data()),
                           static_cast<int>(s.size()));
    }
    // Cut down to the count really taken, so asking for more than is queued returns just what was
    // there.
    std::string Get(int count) {
        std::string out(static_cast<size_t>(count), '\0');
        int n = GetOfBuffer(buffer, reinterpret_cast<unsigned char*>(out.data()), count);
        out.resize(static_cast<size_t>(n));
        return out;
    }

    RINGBUF* buffer = nullptr;
};

TEST_F(RingBuffer, AllBytesUsableAndFullStoreChangesNothing) {
    Make(4);
    for (char c : std::string("wxyz")) EXPECT_EQ(Put(std::string(1, c)), 1);
    EXPECT_EQ(buffer->Used, 4);
    // The pointers also meet when the queue is empty, so only Used tells full from empty.
    EXPECT_EQ(buffer->ReadPtr, buffer->WritePtr);

    fake::ClearTrace();
    unsigned char* write = buffer->WritePtr;
    EXPECT_EQ(Put("q"), 0);
    EXPECT_EQ(buffer->Used, 4);
    EXPECT_EQ(buffer->WritePtr, write);
    EXPECT_TRUE(fake::hw().trace.empty())
        << "a store into a full queue leaves the interrupt flag alone";

    EXPECT_EQ(Get(1), "w");
    EXPECT_EQ(Put("q"), 1);
    EXPECT_EQ(Get(10), "xyzq");
    EXPECT_EQ(Get(1), "");
}

TEST_F(RingBuffer, PartialStoreAndWrapKeepOrder) {
    Make(5);
    EXPECT_EQ(Put("abc"), 3);
    EXPECT_EQ(Get(2), "ab");
    // Room for 4: the store runs across the end of the block and stops when full.
    EXPECT_EQ(Put("defgh"), 4);
    EXPECT_EQ(buffer->Used, 5);
    EXPECT_EQ(Get(3), "cde");
    EXPECT_EQ(Put("ij"), 2);
    EXPECT_EQ(Get(10), "fgij");
    EXPECT_EQ(buffer->Used, 0);
}

TEST_F(RingBuffer, ZeroCountsAndEmptyTakes) {
    Make(3);
    unsigned char byte = 0;
    EXPECT_EQ(GetOfBuffer(buffer, &byte, 1), 0);
    EXPECT_EQ(PutInBuffer(buffer, &byte, 0), 0);
    EXPECT_EQ(GetOfBuffer(buffer, &byte, 0), 0);
    EXPECT_EQ(buffer->Used, 0);
    Put("a");
    EXPECT_EQ(GetOfBuffer(buffer, &byte, 0), 0);
    EXPECT_EQ(buffer->Used, 1);
}

TEST_F(RingBuffer, CopiesRunWithInterruptsOffAndEndByEnablingThem) {
    Make(8);
    fake::ClearTrace();
    fake::hw().interruptsEnabled = false;  // as inside the interrupt entry before it enables them
    EXPECT_EQ(Put("ab"), 2);
    EXPECT_TRUE(fake::hw().interruptsEnabled);
    fake::hw().interruptsEnabled = false;
    EXPECT_EQ(Get(2), "ab");
    EXPECT_TRUE(fake::hw().interruptsEnabled);
    // One clear and one set for each copy, the store first and then the take.
    std::vector<fake::Op> flagChanges = {{'c', 0, 0}, {'s', 0, 0}, {'c', 0, 0}, {'s', 0, 0}};
    EXPECT_EQ(fake::hw().trace, flagChanges);
}

TEST_F(RingBuffer, CreationFailuresKeepNothing) {
    EXPECT_EQ(CreateBuffer(0), nullptr);
    // The argument picks which allocation from now on fails, and 0 turns this off.
    fake::FailNothrowAllocation(1);  // the record
    EXPECT_EQ(CreateBuffer(16), nullptr);
    fake::FailNothrowAllocation(2);  // the storage block; the record must go back (leak check)
    EXPECT_EQ(CreateBuffer(16), nullptr);
    fake::FailNothrowAllocation(0);

    Make(16);
    RINGBUF* before = buffer;
    DestroyBuffer(&buffer);
    EXPECT_EQ(buffer, before) << "the owner drops the handle itself";
    // The handle still points at freed memory; without this line TearDown would free it a second
    // time.
    buffer = nullptr;
    DestroyBuffer(&buffer);  // holds no handle: frees nothing
}

}  // namespace
