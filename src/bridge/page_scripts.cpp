#include "bridge/page_scripts.hpp"

#include "common/text.hpp"

namespace hub {
namespace {

// Answers and events reach the page as data (structured clones or JSON values), never as script.
constexpr std::string_view k_bridge_page_script = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__HUB__) return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  const deliver = (ev) => {
    const handlers = listeners.get(ev.event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try { handler({ event: ev.event, payload: ev.payload }); }
      catch (err) { setTimeout(() => { throw err; }); }
    }
  };
  const receive = (m) => {
    if (!m || typeof m !== 'object') return;
    if (Array.isArray(m.events)) { m.events.forEach(deliver); return; }
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value); else call.reject(m.value);
  };
  const send = (/*TRANSPORT*/)(receive);
  if (!send) return;

  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    if (typeof command !== 'string') { reject('the command name must be a string'); return; }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try { send({ id, cmd: command, args }); }
    catch (err) { pending.delete(id); reject(String(err)); }
  });
  const listen = async (event, handler) => {
    const id = await invoke('plugin:event|listen', { event });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return () => {
      handlers.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  };
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload });
  Object.defineProperty(window, '__HUB__', {
    value: Object.freeze({ invoke, listen, emit }), enumerable: false, configurable: false, writable: false });
})();
)JS";

} // namespace

std::string bridge_page_script(std::string_view transport) {
    std::string script(k_bridge_page_script);
    replace_all(script, "/*TRANSPORT*/", transport);
    return script;
}

} // namespace hub
