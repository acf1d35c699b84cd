#include "devicemodel/PX.h"

// Identity, capability records and the tuner.
bool PX::commandReceived(Command& command, bool isReply)
{
    return true;
}

// The flash file-system commands.
bool PX::filesystemCommandReceived(Command& command, bool isReply)
{
    return true;
}

// Display texts, parameter descriptions, global data, product information and the edit-buffer dump.
bool PX::fxCommandReceived(Command& command, bool isReply)
{
    return true;
}
