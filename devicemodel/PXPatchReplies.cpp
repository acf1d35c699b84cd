#include "devicemodel/PX.h"

// Every patch command and the pedal's own patch messages. Before a request message of a command that
// is not stepwise, false builds it from the queued request.
bool PX::patchCommandReceived(Command& command, bool isReply)
{
    return isReply;
}
