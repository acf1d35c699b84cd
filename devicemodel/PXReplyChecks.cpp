/*
 * Turns a failure status in a command's last matched reply into a log line and, as a rule, an
 * aborted command. The result tells whether a reply of the expected template was found, not
 * whether it reported success.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "devicelink/ProtocolTemplates.h"
#include "devicelink/RespondenceParser.h"

bool PX::checkFsReplyError(Command& context, int32_t* code)
{
    const SysExMessage* reply = lastMatchedReply(context);
    if (reply == nullptr || !(*reply == T16))
        return false;

    const FsRespondence status(*reply);
    if (status.isOk())
        return true;

    const std::string text = context.name + " - " + status.getErrorString();
    debugLog("ERROR in command : %s", text.c_str());
    // Passing code leaves the decision to the caller: nothing is aborted, and code is written only
    // on failure.
    if (code != nullptr)
        *code = status.getCode();
    else
        context.abort();
    return true;
}

bool PX::checkReplyError(Command& context)
{
    const SysExMessage* reply = lastMatchedReply(context);
    if (reply == nullptr || !(*reply == T0))
        return false;

    const BasicRespondence status(*reply);
    if (!status.isOk())
    {
        const std::string text = context.name + " - " + status.getErrorString();
        debugLog("ERROR in command : %s", text.c_str());
        context.abort();
    }
    return true;
}
