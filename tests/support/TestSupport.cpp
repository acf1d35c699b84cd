/*
 * Gives tests what they need from the system and takes it back afterwards: temporary folders, a
 * replaced HOME, child processes, virtual X servers and loopback ports. The X server is a child
 * process whose output pipe delivers its display number. A child's end is noticed by polling, and
 * the same poll collects its exit status, so waiting, asking for the exit code and destruction all
 * go through it. HOME belongs to the whole process, so nested scoped homes must end in the reverse
 * order of their creation.
 */
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit
{
namespace
{
juce::File makeUniqueTempFolder(const juce::String& prefix)
{
    auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile(prefix + juce::String(juce::Random::getSystemRandom().nextInt()), "", false);
    folder.createDirectory();
    return folder;
}

void setEnv(const char* name, const juce::String& value)
{
    // An empty value removes the variable, so a HOME that was missing before is missing again
    // after the restore.
    if (value.isEmpty())
        unsetenv(name);
    else
        setenv(name, value.toRawUTF8(), 1);
}
} // namespace

ScopedTempHome::ScopedTempHome() : home(makeUniqueTempFolder("pedalyx-home-"))
{
    previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setEnv("HOME", home.getFullPathName());
    home.getChildFile(".config").createDirectory();
    home.getChildFile("Documents").createDirectory();
}

ScopedTempHome::~ScopedTempHome()
{
    setEnv("HOME", previousHome);
    home.deleteRecursively();
}

ScopedTempFolder::ScopedTempFolder() : folder(makeUniqueTempFolder("pedalyx-test-"))
{
}

ScopedTempFolder::~ScopedTempFolder()
{
    folder.deleteRecursively();
}

bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    jassert(juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!predicate())
    {
        // One last look at the deadline: a condition met during the final 5 ms slice still counts
        // as success, and a timeout of 0 still tests the predicate.
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpMessagesFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
ChildProcess::~ChildProcess()
{
    if (output >= 0)
        close(output);
    // An ended child is reaped; one still running is left to run, as juce::ChildProcess leaves it.
    isRunning();
}

bool ChildProcess::start(const juce::StringArray& arguments, int streamFlags)
{
    // childId stays set after the child ends, so an object starts at most one program.
    if (childId != 0 || arguments.isEmpty())
        return false;
    int pipeEnds[2] = {-1, -1};
    // Both ends close on exec, so no other child started meanwhile keeps the pipe open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy dup2 makes does not inherit close-on-exec, so the program keeps its stream while
    // both original pipe ends close.
    const auto route = [&](int flag, int stream)
    {
        if ((streamFlags & flag) != 0)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], stream);
        else
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
    };
    route(wantStdOut, STDOUT_FILENO);
    route(wantStdErr, STDERR_FILENO);

    // All strings are in place before pointers to them are taken, because a growing vector moves
    // its strings and would leave argv pointing at stale text.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t id = 0;
    const int result = posix_spawnp(&id, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the write end open, a reader here would never see the end of the output.
    close(pipeEnds[1]);
    if (result != 0)
    {
        close(pipeEnds[0]);
        return false;
    }
    childId = id;
    output = pipeEnds[0];
    return true;
}

bool ChildProcess::isRunning()
{
    if (childId == 0 || ended)
        return false;
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs and its id once it is reaped. After that
    // the system may reuse the id, so ended stops later waitpid and kill calls. A child ended by
    // SIGKILL (9) gives 137; if waitpid fails, the exit code stays 0.
    const auto id = waitpid(childId, &status, WNOHANG);
    if (id == 0)
        return true;
    ended = true;
    if (id == childId)
        exitCode = WIFEXITED(status)     ? (juce::uint32)WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? (juce::uint32)(128 + WTERMSIG(status))
                                         : 0u;
    return false;
}

int ChildProcess::readProcessOutput(void* dest, int numBytes)
{
    if (output < 0 || numBytes <= 0)
        return 0;
    for (;;)
    {
        const auto read = ::read(output, dest, (size_t)numBytes);
        if (read >= 0)
            return (int)read;
        // Only a read interrupted by a signal is retried; other errors count as the end of the
        // output.
        if (errno != EINTR)
            return 0;
    }
}

juce::String ChildProcess::readAllProcessOutput()
{
    juce::MemoryOutputStream all;
    char buffer[4096];
    for (int read; (read = readProcessOutput(buffer, (int)sizeof(buffer))) > 0;)
        all.write(buffer, (size_t)read);
    return all.toString();
}

bool ChildProcess::waitForProcessToFinish(int timeoutMs)
{
    return waitUntil([this] { return !isRunning(); }, timeoutMs);
}

juce::uint32 ChildProcess::getExitCode()
{
    isRunning();
    return exitCode;
}

bool ChildProcess::kill()
{
    return childId != 0 && !ended && ::kill(childId, SIGKILL) == 0;
}

PrivateXServer::PrivateXServer(const juce::String& screen)
{
    auto candidate = std::make_unique<ChildProcess>();
    if (!candidate->start(juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                          ChildProcess::wantStdOut))
        return;
    juce::String written;
    char buffer[32];
    // The number may arrive in pieces, so only the newline marks it complete: "9" followed by "9"
    // and a newline gives "99", and the name ":99".
    while (!written.containsChar('\n'))
    {
        const int read = candidate->readProcessOutput(buffer, (int)sizeof(buffer));
        if (read <= 0)
            break;
        written += juce::String(buffer, (size_t)read);
    }
    const auto number = written.trim();
    if (number.isEmpty() || !number.containsOnly("0123456789") || !candidate->isRunning())
    {
        candidate->kill();
        return;
    }
    server = std::move(candidate);
    name = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    if (server == nullptr)
        return;
    server->kill();
    // Waiting reaps the server, and its files are deleted once it is gone or 5 s have passed.
    server->waitForProcessToFinish(5000);
    // Killed, the server leaves its lock and socket behind.
    juce::File("/tmp/.X" + name.substring(1) + "-lock").deleteFile();
    juce::File("/tmp/.X11-unix/X" + name.substring(1)).deleteFile();
}

int unusedLoopbackPort()
{
    // Below the default ephemeral range (32768 and up).
    constexpr int first = 20000, count = 12000;
    juce::Random random;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int port = first + random.nextInt(count);
        // Listening shows the port is free, and the socket closes as it leaves scope, so the
        // caller can bind it. Ports run from 20000 to 31999; a result of 0 means 200 attempts
        // failed.
        juce::StreamingSocket socket;
        if (socket.createListener(port, "127.0.0.1"))
            return port;
    }
    return 0;
}
} // namespace testkit
