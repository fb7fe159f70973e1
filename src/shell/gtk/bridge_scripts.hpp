#pragma once
// The scripts the window adds to the top frame of every page.
//
// The bridge has two halves. The isolated half runs in a script world of its own, where the page's
// scripts cannot reach it; it alone can post to the native message handler, and it attaches the
// calling document's address to every call. The page half defines window.__HUB__ in the page's world
// and talks to the isolated half over a MessageChannel whose far port it receives once, at document
// start, before any page script runs. Answers and events travel as data (structured clones and JSON
// text), never as script built from them.

#include "shell/page_scripts.hpp"

namespace hub::gtk {

inline constexpr const char* k_bridge_world = "corvane-bridge";
inline constexpr const char* k_bridge_handler = "hub";
inline constexpr const char* k_bridge_hello = "corvane-bridge-port";

inline constexpr const char* k_isolated_script = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.hub;
  // This document's token: listeners are registered under it, and a delivery of events built for
  // another document (one that raced a navigation) is dropped.
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const channel = new MessageChannel();
  const port = channel.port1;
  const answer = (id, ok, value) => port.postMessage({ id, ok, value });
  port.onmessage = (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || typeof m.id !== 'number') return;
    if (typeof m.cmd !== 'string') { answer(m.id, false, 'the command name must be a string'); return; }
    let args;
    try { args = JSON.stringify(m.args === undefined ? {} : m.args); }
    catch (err) { answer(m.id, false, 'the arguments cannot be sent: ' + err); return; }
    if (args === undefined) args = 'null';
    handler.postMessage({ cmd: m.cmd, args, url: location.href, doc }).then(
      (reply) => { const r = JSON.parse(reply); answer(m.id, r.ok, r.value); },
      (err) => answer(m.id, false, String((err && err.message) || err)));
  };
  globalThis.__hubDeliver = (text) => {
    const delivery = JSON.parse(text);
    if (delivery.document === doc) port.postMessage({ events: delivery.events });
  };
  window.postMessage('corvane-bridge-port', '*', [channel.port2]);
})();
)JS";

inline constexpr const char* k_page_script = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__HUB__) return;
  let port = null;
  let nextId = 1;
  const waiting = [];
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
  const onPortMessage = (e) => {
    const m = e.data;
    if (m && Array.isArray(m.events)) { m.events.forEach(deliver); return; }
    const call = pending.get(m && m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value); else call.reject(m.value);
  };
  const onHello = (e) => {
    if (port || e.source !== window || e.data !== 'corvane-bridge-port' || e.ports.length !== 1) return;
    e.stopImmediatePropagation();
    window.removeEventListener('message', onHello, true);
    port = e.ports[0];
    port.onmessage = onPortMessage;
    for (const m of waiting.splice(0)) port.postMessage(m);
  };
  window.addEventListener('message', onHello, true);

  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    const m = { id, cmd: command, args };
    pending.set(id, { resolve, reject });
    try { if (port) port.postMessage(m); else waiting.push(m); }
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

} // namespace hub::gtk
