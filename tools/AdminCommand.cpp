/*
 * Gives the abstract command class its destructor out of line, anchoring the vtable here.
 */
#include "AdminCommand.h"

AdminCommand::~AdminCommand() = default;
