// Runs in the app's own page before any page script. The page gets `invoke`, `listen` and what
// was kept of it before its window process last ended (`restored`, or null), and nothing else;
// the handler is captured now, before a page script could replace it. The program appends the
// call with the kept state as a JSON text.
((restoredJson) => {
  "use strict";
  const handler = window.webkit.messageHandlers.quorvel;
  const listeners = new Map();

  const restored = (() => {
    try {
      return restoredJson ? JSON.parse(restoredJson) : null;
    } catch {
      return null;
    }
  })();

  // Resolves with the parsed JSON reply; rejects with an Error carrying the rejection text.
  const invoke = (cmd, args) =>
    handler
      .postMessage({ cmd: String(cmd), args: args === undefined ? null : args })
      .then((reply) => JSON.parse(reply));

  const listen = (event, callback) => {
    if (typeof callback !== "function") throw new TypeError("listen needs a function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(callback);
  };

  // Called by the program with the event's name and its payload as JSON text.
  const emit = (event, payloadJson) => {
    const payload = JSON.parse(payloadJson);
    for (const callback of listeners.get(event) || []) {
      try {
        callback({ event, payload });
      } catch (error) {
        reportError(error);
      }
    }
  };

  Object.defineProperty(window, "__QUORVEL_EMIT__", { value: emit });
  window.__QUORVEL__ = Object.freeze({ invoke, listen, restored });
})
