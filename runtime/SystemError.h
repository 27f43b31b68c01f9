#pragma once

#include <QString>

// What the operating system said of a failed call (its errno), in Russian
// as the program speaks, with the system's own words after it as the
// detail: "на диске нет места (No space left on device)". For messages
// that name a file and what was being done to it.
QString SystemErrorText(int Errno);
