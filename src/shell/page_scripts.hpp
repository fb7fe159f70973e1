#pragma once
// Scripts every window backend adds to the top frame of every page.

namespace hub {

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
