#pragma once

// The program: prepares the application, creates the main window, runs the
// event loop until the window is closed. Any failure of start-up or of the
// loop is shown in the standard error box and ends the program. The result
// is 0 on every path.
int RunStudreg(int &argc, char **argv);
