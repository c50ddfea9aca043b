#include "midi/RealtimeKit.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <sys/resource.h>

namespace
{
constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";

// libdbus, loaded the first time the kit is asked: most runs never ask (the kernel grants
// real-time itself, or no MIDI input is bound), and linking it would map it and what it pulls in
// (libsystemd, libgcrypt, compression libraries) into every run. The header gives the types.
#define ZENTREL_DBUS_FUNCTIONS(X)                                                                        \
    X (dbus_connection_close) X (dbus_connection_open_private) X (dbus_connection_send_with_reply_and_block) \
    X (dbus_connection_unref) X (dbus_error_free) X (dbus_error_has_name) X (dbus_error_init)               \
    X (dbus_message_append_args) X (dbus_message_iter_get_arg_type) X (dbus_message_iter_get_basic)          \
    X (dbus_message_iter_init) X (dbus_message_iter_recurse) X (dbus_message_new_method_call)                \
    X (dbus_message_unref)

struct DBusLibrary
{
#define ZENTREL_DBUS_POINTER(name) decltype (&::name) name = nullptr;
    ZENTREL_DBUS_FUNCTIONS (ZENTREL_DBUS_POINTER)
#undef ZENTREL_DBUS_POINTER

    juce::String failure; // why it could not be loaded; empty when it was

    DBusLibrary()
    {
        // Kept loaded for the rest of the run: libdbus cannot be unloaded safely.
        auto* handle = dlopen ("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            failure = "the D-Bus library libdbus-1.so.3 is not installed";
            return;
        }

#define ZENTREL_DBUS_LOAD(name)                                               \
    name = reinterpret_cast<decltype (name)> (dlsym (handle, #name));         \
    if (name == nullptr && failure.isEmpty())                                 \
        failure = "the D-Bus library has no " #name;
        ZENTREL_DBUS_FUNCTIONS (ZENTREL_DBUS_LOAD)
#undef ZENTREL_DBUS_LOAD
    }
};

#undef ZENTREL_DBUS_FUNCTIONS

// Loaded once, on first use, by whichever thread asks first.
const DBusLibrary& libdbus()
{
    static const DBusLibrary library;
    return library;
}

// Where libdbus finds the system bus; the standard socket unless the environment says otherwise.
juce::String systemBusAddress()
{
    if (const auto* address = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"); address != nullptr && *address != 0)
        return address;

    return "unix:path=/var/run/dbus/system_bus_socket";
}

struct ConnectionCloser
{
    void operator() (DBusConnection* connection) const
    {
        libdbus().dbus_connection_close (connection);
        libdbus().dbus_connection_unref (connection);
    }
};

struct MessageUnref
{
    void operator() (DBusMessage* message) const { libdbus().dbus_message_unref (message); }
};

using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct Error
{
    Error() { libdbus().dbus_error_init (&error); }
    ~Error() { libdbus().dbus_error_free (&error); }

    bool is (const char* name) const { return libdbus().dbus_error_has_name (&error, name); }

    // One line, whatever the sender put into its message.
    juce::String message() const
    {
        return juce::String (error.message != nullptr ? error.message : error.name != nullptr ? error.name
                                                                                              : "unknown error")
            .replaceCharacters ("\r\n", "  ")
            .trim();
    }

    DBusError error;

    JUCE_DECLARE_NON_COPYABLE (Error)
};

// Sends a method call and waits at most the timeout for its answer; null and the reason if none came.
Message call (DBusConnection* connection, DBusMessage* request, int timeoutMilliseconds, juce::String& reason)
{
    Error error;
    Message reply (libdbus().dbus_connection_send_with_reply_and_block (connection, request, timeoutMilliseconds, &error.error));

    if (reply != nullptr)
        return reply;

    if (error.is (DBUS_ERROR_SERVICE_UNKNOWN) || error.is (DBUS_ERROR_NAME_HAS_NO_OWNER))
        reason = "not running";
    else if (error.is (DBUS_ERROR_NO_REPLY) || error.is (DBUS_ERROR_TIMEOUT))
        reason = "no answer within " + juce::String (timeoutMilliseconds) + " ms";
    else
        reason = error.message();

    return nullptr;
}

// A private connection to the system bus, registered with it (every bus wants a "Hello" first);
// null and the reason when there is no bus. A private one is ours alone to close, and it never
// ends the process when the bus goes away, as libdbus's shared one would.
Connection connectToSystemBus (int timeoutMilliseconds, juce::String& reason)
{
    Error error;
    Connection connection (libdbus().dbus_connection_open_private (systemBusAddress().toRawUTF8(), &error.error));

    if (connection == nullptr)
    {
        reason = "no system bus (" + error.message() + ")";
        return nullptr;
    }

    Message hello (libdbus().dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));

    if (hello == nullptr || call (connection.get(), hello.get(), timeoutMilliseconds, reason) == nullptr)
    {
        reason = "system bus: " + (reason.isEmpty() ? juce::String ("out of memory") : reason);
        return nullptr;
    }

    return connection;
}

// Reads one integer property of the service.
juce::Result getIntegerProperty (DBusConnection* connection, const char* name, int timeoutMilliseconds, std::int64_t& value)
{
    Message request (libdbus().dbus_message_new_method_call (serviceName, objectPath, DBUS_INTERFACE_PROPERTIES, "Get"));
    const char* interfaceName = serviceName;

    if (request == nullptr
        || ! libdbus().dbus_message_append_args (request.get(), DBUS_TYPE_STRING, &interfaceName, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return juce::Result::fail ("out of memory");

    juce::String reason;
    const auto reply = call (connection, request.get(), timeoutMilliseconds, reason);

    if (reply == nullptr)
        return juce::Result::fail (reason);

    DBusMessageIter arguments, variant;

    if (! libdbus().dbus_message_iter_init (reply.get(), &arguments) || libdbus().dbus_message_iter_get_arg_type (&arguments) != DBUS_TYPE_VARIANT)
        return juce::Result::fail (juce::String ("unexpected answer for ") + name);

    libdbus().dbus_message_iter_recurse (&arguments, &variant);

    switch (libdbus().dbus_message_iter_get_arg_type (&variant))
    {
        case DBUS_TYPE_INT32:
        {
            dbus_int32_t v = 0;
            libdbus().dbus_message_iter_get_basic (&variant, &v);
            value = v;
            break;
        }
        case DBUS_TYPE_UINT32:
        {
            dbus_uint32_t v = 0;
            libdbus().dbus_message_iter_get_basic (&variant, &v);
            value = v;
            break;
        }
        case DBUS_TYPE_INT64:
        {
            dbus_int64_t v = 0;
            libdbus().dbus_message_iter_get_basic (&variant, &v);
            value = v;
            break;
        }
        default:
            return juce::Result::fail (juce::String ("unexpected type of ") + name);
    }

    return juce::Result::ok();
}
} // namespace

//==============================================================================
int RealtimeKit::choosePriority (int wanted, int serviceMaximum) noexcept
{
    return std::max (0, std::min (wanted, serviceMaximum));
}

juce::Result RealtimeKit::limitRealTimeCpuTime (std::int64_t maxMicroseconds)
{
    if (maxMicroseconds <= 0)
        return juce::Result::fail ("it allows no real-time CPU time");

    rlimit limit {};

    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
        return juce::Result::fail (juce::String ("reading the real-time CPU time limit: ") + juce::String (std::strerror (errno)));

    const auto wanted = (rlim_t) maxMicroseconds;

    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted)
        return juce::Result::ok();

    limit.rlim_cur = std::min (limit.rlim_cur, wanted); // RLIM_INFINITY is the largest value
    limit.rlim_max = wanted;

    if (setrlimit (RLIMIT_RTTIME, &limit) != 0)
        return juce::Result::fail (juce::String ("setting the real-time CPU time limit: ") + juce::String (std::strerror (errno)));

    return juce::Result::ok();
}

juce::Result RealtimeKit::makeThreadRealTime (pid_t threadId, int priority, int timeoutMilliseconds)
{
    if (libdbus().failure.isNotEmpty())
        return juce::Result::fail (libdbus().failure);

    juce::String reason;
    const auto connection = connectToSystemBus (timeoutMilliseconds, reason);

    if (connection == nullptr)
        return juce::Result::fail (reason);

    std::int64_t maxPriority = 0, maxCpuTime = 0;

    for (auto [name, value] : { std::pair { "MaxRealtimePriority", &maxPriority }, std::pair { "RTTimeUSecMax", &maxCpuTime } })
        if (const auto got = getIntegerProperty (connection.get(), name, timeoutMilliseconds, *value); got.failed())
            return got;

    const auto granted = choosePriority (priority, (int) std::clamp<std::int64_t> (maxPriority, 0, 99));

    if (granted <= 0)
        return juce::Result::fail ("it grants no real-time priority");

    if (const auto limited = limitRealTimeCpuTime (maxCpuTime); limited.failed())
        return limited;

    Message request (libdbus().dbus_message_new_method_call (serviceName, objectPath, serviceName, "MakeThreadRealtime"));
    dbus_uint64_t thread = (dbus_uint64_t) threadId;
    dbus_uint32_t threadPriority = (dbus_uint32_t) granted;

    if (request == nullptr
        || ! libdbus().dbus_message_append_args (request.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &threadPriority, DBUS_TYPE_INVALID))
        return juce::Result::fail ("out of memory");

    if (call (connection.get(), request.get(), timeoutMilliseconds, reason) == nullptr)
        return juce::Result::fail ("refused: " + reason);

    return juce::Result::ok();
}
