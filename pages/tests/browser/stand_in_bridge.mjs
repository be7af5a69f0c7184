// The stand-in for the desktop app's bridge, installed into each test page
// before its scripts run. It answers page_state from the given state (or
// never, when there is none), records every call and lets the test push.

function install(config) {
  const calls = [];
  const violations = [];
  const errors = [];
  const listeners = new Map();
  let pageState = config.pageState;
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.addEventListener("error", (event) => errors.push(String(event.message)));
  if (config.storedTheme !== undefined) {
    try {
      if (config.storedTheme === null) window.localStorage.removeItem("tessellon.desktop.theme");
      else window.localStorage.setItem("tessellon.desktop.theme", config.storedTheme);
    } catch {
      // An opaque origin has no storage; the test then checks nothing of it.
    }
  }
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  window.__standIn = {
    calls,
    violations,
    errors,
    push(state) {
      for (const handler of listeners.get("shell://page-state") ?? []) handler(copy(state));
    },
    setPageState(state) {
      pageState = state;
    },
  };
  window.__TESSELLON_IPC__ = {
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      if (command === "page_state") {
        return pageState ? Promise.resolve(copy(pageState)) : new Promise(() => undefined);
      }
      return Promise.resolve(null);
    },
    listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  };
}

/** The init script for one page. */
export function standInScript(config) {
  return `(${install.toString()})(${JSON.stringify(config)});`;
}
