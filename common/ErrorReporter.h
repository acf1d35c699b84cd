#pragma once

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

// Thread-safe list of error texts, oldest first. First base of the long-lived device-link objects. Only
// the newest maxErrors texts are kept, so a pedal or a service that keeps failing cannot grow it without
// end.
class ErrorReporter
{
public:
    static constexpr size_t maxErrors = 256;

    ErrorReporter() = default;
    virtual ~ErrorReporter() = default;

    std::string getLastError() const;
    std::vector<std::string> getErrors() const;
    void addError(const std::string& text);
    void addException(std::exception_ptr exception);
    void clearErrors();
    void printErrors(const std::string& ownerName) const;

private:
    mutable std::mutex mutex;
    std::deque<std::string> errors;
};
