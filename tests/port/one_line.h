// The emulated machine with only COM1 bound (to what each test binds it to), the port and the
// clock put back after every test.
#pragma once
#include <gtest/gtest.h>

#include "fiscal/fiscal.h"
#include "pc/hw_testing.h"
#include "util/os.h"

class OneLine : public ::testing::Test {
protected:
    void SetUp() override {
        pc::ResetForTests();
        for (int com = 2; com <= 4; ++com) pc::UnbindCom(com);
    }
    void TearDown() override {
        CloseCommFiscal(0);
        os::SetTickSource(nullptr);
        pc::ResetForTests();
    }
};
