// @ts-check
// The page's state, the bridge and the wiring. Loaded last (index.html), after every script
// whose functions it calls.
"use strict";

/**
 * @typedef {{invoke: (cmd: string, args?: object) => Promise<any>,
 *   listen: (event: string, handler: (e: {event: string, payload: any}) => void) => void}} Bridge
 */

const AUTO_REFRESH_MS = 30000;
const UPDATED_TICK_MS = 5000;

/** @type {AgentsResult|null} */
let lastResult = null;
/** @type {number|null} */
let lastLoadedAt = null;
/** @type {"local"|"federated"} */
let scope = "local";
let settingsOpen = false;
let inFlight = false;
/** @type {string|null} */
let openAgentId = null;
/** @type {string|null} */
let openAgentSource = null;

/** @type {Bridge} */
const bridge = /** @type {any} */ (window).__QUORVEL__ || {
  invoke: () => Promise.reject(new Error("The page bridge is missing.")),
  listen: () => {},
};
const invoke = bridge.invoke;
const listen = bridge.listen;

function load() {
  if (inFlight) return;
  inFlight = true;
  // Disabling the button that was pressed drops its focus; it gets it back once usable.
  const pressed = READ_CONTROLS.find((id) => document.activeElement === el(id)) ?? null;
  setReadControlsDisabled(true);
  if (scope === "federated") setScopeStatus("syncing peers…");
  const cmd = scope === "federated" ? "get_agents_federated" : "get_agents";
  invoke(cmd, {})
    .then(render, showReadRejection)
    .finally(() => {
      setReadControlsDisabled(false);
      inFlight = false;
      if (pressed) refocus(el(pressed));
    });
}

/** @param {"local"|"federated"} next */
function setScope(next) {
  if (next === scope || inFlight) return;
  scope = next;
  for (const [id, value] of [["scope-local", "local"], ["scope-federated", "federated"]]) {
    const on = value === next;
    el(id).classList.toggle("active", on);
    el(id).setAttribute("aria-pressed", String(on));
  }
  openAgentId = null;
  openAgentSource = null;
  load();
}

el("refresh-btn").addEventListener("click", () => load());
el("back-btn").addEventListener("click", () => showOverview());
el("settings-btn").addEventListener("click", () => (settingsOpen ? closeSettings() : openSettings()));
el("settings-back-btn").addEventListener("click", () => closeSettings());
el("scope-local").addEventListener("click", () => setScope("local"));
el("scope-federated").addEventListener("click", () => setScope("federated"));

document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape") return;
  if (settingsOpen) {
    e.preventDefault();
    closeSettings();
  } else if (openAgentId !== null) {
    e.preventDefault();
    showOverview();
  }
});

listen("agents-refreshed", (e) => {
  if (scope === "federated") load();
  else if (e && e.payload) render(e.payload);
});

window.addEventListener("focus", () => load());
// While hidden the page needs neither tick, so both stop and a hidden tray's page wakes nobody;
// shown again, the label catches up at once and both start afresh.
/** @type {number[]} */
let timers = [];
function startTimers() {
  if (timers.length > 0) return;
  timers = [
    setInterval(updateUpdatedAt, UPDATED_TICK_MS),
    setInterval(() => {
      if (!document.hidden) load();
    }, AUTO_REFRESH_MS),
  ];
}
document.addEventListener("visibilitychange", () => {
  if (document.hidden) {
    timers.forEach(clearInterval);
    timers = [];
  } else {
    updateUpdatedAt();
    startTimers();
  }
});
if (!document.hidden) startTimers();

load();
