#pragma once

#include "Exception.h"

// A command line that studreg-admin does not accept: an unknown command or
// option, a missing or extra word. Its message says what is wrong; the
// dispatcher adds where to find the help and ends with exit code 2.
class UsageError : public Exception
{
public:
    using Exception::Exception;
};
