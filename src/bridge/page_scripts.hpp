#pragma once
// Scripts every window backend adds to the top frame of every page.

#include <string>
#include <string_view>

namespace hub {

// The page half of the command bridge, whatever the webview: window.__HUB__ with invoke, listen and
// emit, the calls waiting for their answers, and the delivery of events to listeners in order. Only
// the transport differs between backends: `transport` is a script expression for a function that
// takes the bridge's receive function and returns the send function, or null when this document has
// no way to reach the native side (the bridge then stays away). send(message) posts one call
// {id, cmd, args} and may throw the text the call is rejected with; receive(message) takes an answer
// {id, ok, value} or a delivery {events: [{event, payload}, ...]} meant for this document.
std::string bridge_page_script(std::string_view transport);

// The shell facility's link handler: a click on a link that asks for a new window and leads to a web,
// mail or telephone address opens it with the system's default handler instead of in the window.
inline constexpr const char* k_link_script = R"JS((() => {
  'use strict';
  if (window.top !== window || !window.__HUB__) return;
  const hub = window.__HUB__;
  document.addEventListener('click', (e) => {
    const a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    const href = a.href;
    if (/^(https?:\/\/|mailto:|tel:)/.test(href)) {
      e.preventDefault();
      hub.invoke('plugin:shell|open', { path: href }).catch(() => {});
    }
  }, true);
})();
)JS";

} // namespace hub
