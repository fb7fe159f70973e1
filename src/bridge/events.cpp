#include "bridge/events.hpp"

#include "bridge/call_args.hpp"
#include "bridge/router.hpp"

namespace hub {
namespace {

Result<std::string> event_name(const CommandCall& call, std::string_view command) {
    const Json* event = call_argument(call, "event");
    if (event == nullptr || !event->is_string() || event->get_ref<const std::string&>().empty()) {
        return fail("invalid args `event` for command `" + std::string(command) +
                    "`: expected a non-empty string");
    }
    return event->get<std::string>();
}

} // namespace

bool EventQueue::push(std::string_view name, const Json& payload) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(name), payload});
    if (m_drain_scheduled) {
        return false;
    }
    m_drain_scheduled = true;
    return true;
}

std::vector<QueuedEvent> EventQueue::take() {
    std::vector<QueuedEvent> batch;
    std::lock_guard lock(m_mutex);
    batch.swap(m_events);
    m_drain_scheduled = false;
    return batch;
}

std::uint64_t PageListeners::add(std::string_view document, std::string event) {
    if (document != m_document) {
        m_listeners.clear();
        m_document = std::string(document);
    }
    auto id = m_next_id++;
    m_listeners.emplace(id, std::move(event));
    return id;
}

void PageListeners::remove(std::uint64_t id) {
    m_listeners.erase(id);
}

bool PageListeners::remove(std::uint64_t id, std::string_view event) {
    auto it = m_listeners.find(id);
    if (it == m_listeners.end() || it->second != event) {
        return false;
    }
    m_listeners.erase(it);
    return true;
}

void PageListeners::clear() {
    m_listeners.clear();
    m_document.clear();
}

std::optional<std::string> PageListeners::delivery(std::vector<QueuedEvent> batch) const {
    if (m_listeners.empty()) {
        return std::nullopt;
    }
    Json events = Json::array();
    for (auto& [name, payload] : batch) {
        for (const auto& [id, listened] : m_listeners) {
            if (listened == name) {
                Json event = Json::object();
                event["event"] = std::move(name);
                event["payload"] = std::move(payload);
                events.push_back(std::move(event));
                break;
            }
        }
    }
    if (events.empty()) {
        return std::nullopt;
    }
    Json out = Json::object();
    out["document"] = m_document;
    out["events"] = std::move(events);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void register_event_commands(PluginRegistry& registry, PageListeners& listeners) {
    registry.add("plugin:event|listen", [&listeners](AppHandle&, const Caller& caller, CommandCall& call) {
        auto event = event_name(call, "listen");
        if (!event) {
            call.answer->reject(event.error());
            return;
        }
        call.answer->resolve(listeners.add(caller.document, std::move(*event)));
    });
    registry.add("plugin:event|unlisten", [&listeners](AppHandle&, const Caller&, CommandCall& call) {
        const Json* id = call_argument(call, "eventId");
        if (id == nullptr || !id->is_number_unsigned()) {
            call.answer->reject("invalid args `eventId` for command `unlisten`: expected a listener id");
            return;
        }
        listeners.remove(id->get<std::uint64_t>());
        call.answer->resolve(nullptr);
    });
    auto emit = [](std::string_view command) {
        return [command](AppHandle& app, const Caller&, CommandCall& call) {
            auto event = event_name(call, command);
            if (!event) {
                call.answer->reject(event.error());
                return;
            }
            const Json* payload = call_argument(call, "payload");
            app.emit(*event, payload ? *payload : Json(nullptr));
            call.answer->resolve(nullptr);
        };
    };
    registry.add("plugin:event|emit", emit("emit"));
    registry.add("plugin:event|emit_to", emit("emit_to"));
}

void register_app_listener_commands(PluginRegistry& registry, PageListeners& listeners) {
    registry.add("plugin:app|register_listener",
                 [&listeners](AppHandle&, const Caller& caller, CommandCall& call) {
                     auto event = event_name(call, "register_listener");
                     if (!event) {
                         call.answer->reject(event.error());
                         return;
                     }
                     call.answer->resolve(listeners.add(caller.document, std::move(*event)));
                 });
    registry.add("plugin:app|remove_listener", [&listeners](AppHandle&, const Caller&, CommandCall& call) {
        auto event = event_name(call, "remove_listener");
        if (!event) {
            call.answer->reject(event.error());
            return;
        }
        const Json* value = call_argument(call, "id");
        auto id = value ? whole_number(*value) : std::nullopt;
        if (!id) {
            call.answer->reject("invalid args `id` for command `remove_listener`: expected a listener id");
            return;
        }
        if (!listeners.remove(*id, *event)) {
            call.answer->reject("no listener " + std::to_string(*id) + " for event " + *event);
            return;
        }
        call.answer->resolve(nullptr);
    });
}

} // namespace hub
