#pragma once
// Events from the program to the page: a queue that any thread may add to and that the window drains
// once per turn of its main loop, and the listeners of the document the main window shows.
//
// Each document of the main window carries a token of its own (made by the bridge script when the
// document starts). Listeners are registered for the caller's token, and every delivery names the
// token it was built for, so the page drops a delivery that reaches a later document after a
// navigation instead of handing it to that document's handlers.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

class PluginRegistry;

struct QueuedEvent {
    std::string name;
    Json payload;
};

class EventQueue {
public:
    // Adds an event. True when this is the first event since the last take(): the caller schedules
    // one drain on the main thread, which then delivers every event queued until it runs.
    bool push(std::string_view name, const Json& payload);
    std::vector<QueuedEvent> take();

private:
    std::mutex m_mutex;
    std::vector<QueuedEvent> m_events;
    bool m_drain_scheduled = false;
};

// The main window's listeners. Used on the main thread only.
class PageListeners {
public:
    // Registers a listener of the document with the given token and returns its id. A listener from
    // another document than the current listeners' replaces them all: that document has gone.
    std::uint64_t add(std::string_view document, std::string event);
    void remove(std::uint64_t id);
    // Removes the listener when it listens to this event; false when there is no such listener.
    bool remove(std::uint64_t id, std::string_view event);
    // A new document has committed in the main window.
    void clear();
    std::size_t size() const { return m_listeners.size(); }

    // The page's delivery for a batch: the JSON text {"document":TOKEN,"events":[{"event":NAME,
    // "payload":VALUE},...]} with the events somebody listens to, in order of emission; nothing when
    // nobody listens to any of them.
    std::optional<std::string> delivery(std::vector<QueuedEvent> batch) const;

private:
    std::string m_document;
    std::map<std::uint64_t, std::string> m_listeners; // id -> event name
    std::uint64_t m_next_id = 1;
};

// The event group: listen, unlisten, emit and emit_to (one window: every target is the main window).
// Arguments are checked here; emitting goes through AppHandle::emit.
void register_event_commands(PluginRegistry& registry, PageListeners& listeners);

// The app group's listeners: "plugin:app|register_listener" {"event"} registers the calling document
// for an event the program emits and answers the listener id; "plugin:app|remove_listener" {"event",
// "id"} removes it, refusing an id that does not listen to that event. Both share the event group's
// listeners, so events reach the page by the same delivery and are dropped on navigation alike.
void register_app_listener_commands(PluginRegistry& registry, PageListeners& listeners);

} // namespace hub
