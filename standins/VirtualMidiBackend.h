#pragma once

#include "devicelink/MidiPortBackend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The far end of the virtual ports: what the application sends arrives here.
class VirtualMidiDevice
{
public:
    virtual ~VirtualMidiDevice() = default;

    // Called on the backend's device thread, one message at a time, in the order they were sent.
    virtual void messageFromApplication(const juce::MidiMessage& message) = 0;
    // The same with the time the application sent it, which is when it reaches the device on a cable.
    virtual void messageFromApplication(const juce::MidiMessage& message,
                                        std::chrono::steady_clock::time_point /*sentAt*/)
    {
        messageFromApplication(message);
    }

    // Called on the thread that plugged the device in (true) or unplugged it (false), after the
    // change and without the backend's lock held.
    virtual void connectionChanged(bool /*plugged*/) {}
};

// A MIDI service with one pluggable device on it, for tests and demos. The device shows an input and
// an output port named after it (or as a presentation says), and can be plugged and unplugged at any
// time. Its messages reach the application on the backend's input thread, in order and never inside
// a send call; what the application sends reaches the attached device on the backend's device thread.
// Unplugging kills the ports that are open: their sends are dropped and they deliver nothing more,
// also after the device is plugged in again. The backend must outlive every port it opened.
class VirtualMidiBackend : public MidiPortBackend
{
public:
    static constexpr const char* defaultDeviceName = "DORQ Halo Series";

    // How the plugged-in device shows itself. "input" and "output" are the application's view: the
    // input carries the device's messages, the output carries messages to the device.
    struct Presentation
    {
        bool input = true;
        bool output = true;
        std::string inputName;  // empty: the device name
        std::string outputName; // empty: the device name
        bool inputOpens = true;
        bool outputOpens = true;

        static Presentation bothPorts();
        static Presentation inputOnly();
        static Presentation outputOnly();
        static Presentation renamed(const std::string& name);
        static Presentation refusingToOpen(bool input, bool output);
    };

    // Starts plugged in with both ports.
    explicit VirtualMidiBackend(std::string deviceName = defaultDeviceName);
    ~VirtualMidiBackend() override;

    // Plugging in again while plugged is a fresh plug-in: the ports opened before go dead.
    void plug();
    void plug(const Presentation& presentation);
    void unplug();
    bool isPlugged() const;
    const std::string& getDeviceName() const { return deviceName; }

    // Ports of other devices, listed before the device's own. They open, but nothing flows through them.
    void setOtherDevices(std::vector<std::string> inputs, std::vector<std::string> outputs);

    // Device side. One device at a time; detaching waits for a message it is handling (unless called
    // from that handling).
    void attachDevice(VirtualMidiDevice* device);
    void detachDevice(VirtualMidiDevice* device);

    // Queued for the application's started inputs. A delay holds this message and, to keep the order,
    // every one queued after it. Dropped while unplugged or while the device shows no input port.
    void sendToApplication(const juce::MidiMessage& message, int delayMs = 0);
    // The same, held until the given time.
    void sendToApplicationAt(const juce::MidiMessage& message, std::chrono::steady_clock::time_point due);

    // How late the messages for the application were handed to it, against the time they were due: the
    // backend's own share of a delivery, which a timing measurement can take apart from the rest.
    struct DeliveryStats
    {
        size_t messages = 0;
        double lateMsTotal = 0.0;
        double lateMsMax = 0.0;
        // The time during which at least one message was overdue: at most what the backend added to
        // an exchange that waited for its messages.
        double overdueMs = 0.0;
    };
    DeliveryStats getDeliveryStats() const;
    // Also empties the delivery log.
    void resetDeliveryStats();

    // Each message handed to the application, while the log is kept: when it was due, when it was
    // queued (after due: the device side answered late), when the application's callback began, and
    // when it returned. A send made between the last two was made on the input thread while it handled
    // that message.
    struct Delivery
    {
        std::chrono::steady_clock::time_point due, queued, handed, done;
    };
    void keepDeliveryLog(bool keep);
    std::vector<Delivery> getDeliveryLog() const;

    // Waits until nothing is queued or being handled in either direction.
    bool waitUntilIdle(int timeoutMs = 2000) const;

    std::thread::id getInputThreadId() const { return inputThread.get_id(); }
    std::thread::id getDeviceThreadId() const { return deviceThread.get_id(); }
    int getNumOpenInputs() const;
    int getNumOpenOutputs() const;

    std::vector<std::string> getInputDeviceNames() override;
    std::vector<std::string> getOutputDeviceNames() override;
    std::unique_ptr<MidiInputPort> openInput(int index, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(int index) override;

private:
    class InputPort;
    class OutputPort;

    struct Pending
    {
        juce::MidiMessage message;
        std::chrono::steady_clock::time_point due;
        std::chrono::steady_clock::time_point queued;
    };

    std::vector<std::string> inputNamesLocked() const;
    std::vector<std::string> outputNamesLocked() const;
    bool isDeliveryTarget(const InputPort* port) const;
    void startInput(InputPort& port);
    void stopInput(InputPort& port);
    void forgetInput(InputPort& port);
    void forgetOutput(OutputPort& port);
    void fromApplication(const OutputPort& port, const juce::MidiMessage& message);
    void runInputThread();
    void runDeviceThread();
    void tellDevice(std::unique_lock<std::mutex>& lock, bool nowPlugged);

    const std::string deviceName;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool plugged = true;
    Presentation presentation;
    std::vector<std::string> otherInputs, otherOutputs;
    uint64_t connection = 1; // each plug-in and unplug starts a new one; ports of older ones are dead
    std::vector<InputPort*> inputs;
    std::vector<OutputPort*> outputs;
    std::deque<Pending> toApplication;
    struct Sent
    {
        juce::MidiMessage message;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Sent> toDevice;
    const InputPort* delivering = nullptr;
    bool deliveryBusy = false;
    VirtualMidiDevice* device = nullptr;
    bool deviceBusy = false;
    int connectionCalls = 0; // connectionChanged calls in progress
    bool stopping = false;
    DeliveryStats deliveryStats;
    std::chrono::steady_clock::time_point overdueUntil;
    bool keepingLog = false;
    std::vector<Delivery> deliveryLog;

    std::thread inputThread;
    std::thread deviceThread;
};
