#pragma once
// The bridge script the WebView2 window adds to every document when it is created.
//
// WebView2 runs such scripts in child frames too, so the script does nothing outside the top frame;
// the native side accepts messages of the top-level document only and checks each sender's address
// against the webview's current one, so a frame that forged the stub would still get nowhere.
// Calls go out with window.chrome.webview.postMessage; answers and events come back with
// PostWebMessageAsJson as data (never as script text). Each document makes a token of its own:
// listeners are registered under it, and a delivery of events built for another document (one that
// raced a navigation) is dropped.

namespace hub::webview2 {

inline constexpr const wchar_t* k_page_script = LR"JS((() => {
  'use strict';
  if (window.top !== window || window.__HUB__ || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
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
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (Array.isArray(m.events)) { if (m.document === doc) m.events.forEach(deliver); return; }
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value); else call.reject(m.value);
  });

  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    if (typeof command !== 'string') { reject('the command name must be a string'); return; }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try { webview.postMessage({ id, cmd: command, args: args === undefined ? {} : args, doc }); }
    catch (err) { pending.delete(id); reject('the arguments cannot be sent: ' + err); }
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

} // namespace hub::webview2
