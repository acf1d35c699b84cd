/*
 * Keeps error texts in a bounded queue, newest at the back, with each access under one mutex.
 * Readers receive copies, so they hold no lock while using them.
 */
#include "common/ErrorReporter.h"

#include "common/DebugLog.h"

std::string ErrorReporter::getLastError() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return errors.empty() ? std::string("-") : errors.back();
}

std::vector<std::string> ErrorReporter::getErrors() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<std::string>(errors.begin(), errors.end());
}

void ErrorReporter::addError(const std::string& text)
{
    debugLog("%s", text.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(text);
    // With 256 texts held, the 257th pushes out the oldest.
    while (errors.size() > maxErrors)
        errors.pop_front();
}

void ErrorReporter::addException(std::exception_ptr exception)
{
    // Rethrowing a null exception_ptr is not allowed, so it is ignored.
    if (exception == nullptr)
        return;

    try
    {
        std::rethrow_exception(exception);
    }
    catch (const std::exception& e)
    {
        addError(e.what());
    }
    // Anything that is not a std::exception passes on to the caller.
}

void ErrorReporter::clearErrors()
{
    std::lock_guard<std::mutex> lock(mutex);
    errors.clear();
}

void ErrorReporter::printErrors(const std::string& ownerName) const
{
    // getErrors takes the mutex itself, and it is not recursive, so this method must not hold it
    // here.
    const auto copy = getErrors();

    if (copy.empty())
    {
        debugLog("%s: no errors", ownerName.c_str());
        return;
    }

    debugLog("%s errors:", ownerName.c_str());
    for (size_t i = 0; i < copy.size(); ++i)
        debugLog("\t%d: %s", static_cast<int>(i), copy[i].c_str());
}
