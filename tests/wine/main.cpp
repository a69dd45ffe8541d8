// One application object for every test, as the program has one; the Win32 backend.
#include <gtest/gtest.h>

#include "platform/forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::Application application(argc, argv);
    application.Initialize();
    return RUN_ALL_TESTS();
}
