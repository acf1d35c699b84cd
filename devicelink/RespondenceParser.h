#pragma once

#include "devicelink/SysExMessage.h"

#include <map>
#include <string>

// Reads the result code of a status reply and names it. Only the derived parsers are constructed.
class RespondenceParser
{
public:
    virtual ~RespondenceParser() = default;

    // The raw byte at the reply's first placeholder.
    virtual int getCode() const;
    virtual bool isOk() const;
    // The code's text, or "Unknown response code!" when it has none or cannot be read; never throws.
    std::string getErrorString() const;

protected:
    explicit RespondenceParser(const SysExMessage& matchedReply);

    SysExMessage reply;
    std::map<int, std::string> codes;
};

// Result byte of the acknowledge reply (T0).
class BasicRespondence : public RespondenceParser
{
public:
    explicit BasicRespondence(const SysExMessage& matchedReply);
};

// Signed result code of the file-system status reply (T16), five 7-bit groups at the first placeholder.
class FsRespondence : public RespondenceParser
{
public:
    explicit FsRespondence(const SysExMessage& matchedReply);

    int getCode() const override;
};
