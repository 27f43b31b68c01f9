#pragma once

#include "Exception.h"

#include <QString>
#include <functional>

// The message of the EDatabaseError that Fn raises, or "" when it raises
// none: what the user would read in the error box.
inline QString Refusal(const std::function<void()> &Fn)
{
    try {
        Fn();
    } catch (const EDatabaseError &e) {
        return e.Message();
    }
    return QString();
}
