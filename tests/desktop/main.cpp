// The suite that needs a desktop: one application object on a display and a session bus
// of the run's own (desktop.h), as the program has on an operator's desktop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "desktop.h"
#include "platform/forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does) needs no desktop.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    int result = 1;
    {
        test::Desktop desktop;
        if (!desktop.ok()) {
            std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::Application application(argc, argv);
        application.Initialize();
        result = RUN_ALL_TESTS();
    }
    return result;
}
