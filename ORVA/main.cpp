// The program's entry: the application object's start-up, loop and exit.
#include "ORVA/ORVAApp.h"

#include <cstdlib>

int main(int argc, char** argv) {
    int code = 0;
    bool abrupt = false;
    {
        CORVAApp app(argc, argv);
        if (!app.InitInstance())
            return app.ExitInstance(1);
        code = app.Run();
        abrupt = app.MustEndAbruptly();
        code = app.ExitInstance(code);
        // A plug-in that refused to close still runs: its threads must not meet the destruction
        // of what they use, so the process ends here, its log already written.
        if (abrupt)
            std::_Exit(code);
    }
    return code;
}
