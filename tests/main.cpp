// One application object for every test, as the program has one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application application(argc, argv);
    application.Initialize();
    return RUN_ALL_TESTS();
}
