// Start-up: the application, its one window, the message loop.
#include "Unit1.h"

int main(int argc, char** argv) {
    platform::Application Application(argc, argv);
    Application.Initialize();
    Application.CreateForm<TForm1>();
    Application.Run();
    return 0;
}
