#pragma once
// The two user scripts of the command bridge. Both run at document start, in the top frame, in
// documents of the app's origin only. The page's own world gets `window.__TESSELLON_IPC__`; an
// isolated world holds the message handler, so no other frame or origin can reach it. The two
// worlds talk through DOM events carrying JSON text.

namespace tessellon::platform {

inline constexpr const char* kBridgeWorld = "tessellon-ipc";
inline constexpr const char* kBridgeHandler = "tessellon";

inline constexpr const char* kPageWorldScript = R"JS((() => {
  if (window.top !== window || window.__TESSELLON_IPC__) return;
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener('tessellon-ipc:reply', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value); else call.reject(new Error(m.error));
  });
  document.addEventListener('tessellon-ipc:event', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const handlers = listeners.get(m.event);
    if (!handlers) return;
    for (const h of [...handlers]) {
      try { h(m.payload); } catch (err) { console.error(err); }
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('tessellon-ipc:invoke', {
      detail: JSON.stringify({ id, command: String(command), args: args == null ? {} : args }),
    }));
  });
  const listen = (event, handler) => {
    const name = String(event);
    return invoke('plugin:event|listen', { event: name }).then(() => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => {
        const handlers = listeners.get(name);
        if (handlers) handlers.delete(handler);
        invoke('plugin:event|unlisten', { event: name }).catch(() => {});
      };
    });
  };
  Object.defineProperty(window, '__TESSELLON_IPC__', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false,
  });
})();)JS";

inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.tessellon;
  if (!port) return;
  const reply = (m) => document.dispatchEvent(
    new CustomEvent('tessellon-ipc:reply', { detail: JSON.stringify(m) }));
  document.addEventListener('tessellon-ipc:invoke', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    port.postMessage(JSON.stringify({ command: m.command, args: m.args })).then(
      (value) => reply({ id: m.id, ok: true, value: value == null ? null : JSON.parse(value) }),
      (err) => reply({ id: m.id, ok: false, error: String((err && err.message) || err) }));
  });
  window.__tessellonDeliver = (event, payload) => document.dispatchEvent(
    new CustomEvent('tessellon-ipc:event', { detail: JSON.stringify({ event, payload }) }));
})();)JS";

}  // namespace tessellon::platform
