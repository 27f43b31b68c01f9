/*
 * Defines RawEngine's destructor out of line, giving its vtable one home.
 */
#include "RawEngine.h"

RawEngine::~RawEngine() = default;
