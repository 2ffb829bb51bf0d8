// @ts-check
// The page's state, the bridge and the wiring. Loaded last (index.html), after every script
// whose functions it calls.
"use strict";

/**
 * `restored` is what `__QUORVEL_PAGE_STATE__` gave the page before its window process ended,
 * or null.
 * @typedef {{invoke: (cmd: string, args?: object) => Promise<any>,
 *   listen: (event: string, handler: (e: {event: string, payload: any}) => void) => void,
 *   restored?: unknown}} Bridge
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
/** @type {string|null} the read control that had focus when its read disabled it */
let focusAfterRead = null;

/** @type {Bridge} */
const bridge = /** @type {any} */ (window).__QUORVEL__ || {
  invoke: () => Promise.reject(new Error("The page bridge is missing.")),
  listen: () => {},
};
const invoke = bridge.invoke;
const listen = bridge.listen;

/** @returns {ViewState} */
function viewState() {
  return { scope, settingsOpen, openAgent: openAgentId === null ? null : { id: openAgentId, source: openAgentSource } };
}

/** @param {AgentsResult|null|undefined} result a read's result, shown as the state asks */
function render(result) {
  const r = result || {};
  lastResult = r;
  lastLoadedAt = Date.now();
  // The list is shown when the open agent is gone from the result.
  if (showResult(r, lastLoadedAt, viewState()) === "overview") closeAgent();
}

function closeAgent() {
  openAgentId = null;
  openAgentSource = null;
}

function showOverview() {
  closeAgent();
  showList(lastResult, scope);
}

/**
 * @param {string} id
 * @param {string|null} source
 */
function openDetail(id, source) {
  openAgentId = id;
  openAgentSource = nonEmpty(source) ? source : null;
  if (!renderDetail(lastResult, scope, { id, source: openAgentSource })) showOverview();
  else if (el("state-detail").classList.contains("hidden")) showOnly("state-detail");
}

function updateUpdatedAt() {
  showUpdatedAt(lastLoadedAt);
}

/** @param {RosterResult|null} [kept] a roster to list until the read replies */
function openSettings(kept = null) {
  settingsOpen = true;
  showSettings(kept);
  invoke("get_roster", {}).then(renderRoster, showRosterReadRejection);
}

function closeSettings() {
  settingsOpen = false;
  if (lastResult) render(lastResult);
  else showOverview();
}

viewEvents.openAgent = openDetail;
viewEvents.changeAgentEnabled = (agentId, enabled) => invoke("set_agent_enabled", { agentId, enabled });

function load() {
  if (inFlight) return;
  inFlight = true;
  // Disabling the button that was pressed drops its focus; it gets it back once usable.
  focusAfterRead = READ_CONTROLS.find((id) => document.activeElement === el(id)) ?? null;
  setReadControlsDisabled(true);
  if (scope === "federated") setScopeStatus("syncing peers…");
  const cmd = scope === "federated" ? "get_agents_federated" : "get_agents";
  invoke(cmd, {})
    .then(render, showReadRejection)
    .finally(() => {
      setReadControlsDisabled(false);
      inFlight = false;
      if (focusAfterRead) refocus(el(focusAfterRead));
      focusAfterRead = null;
    });
}

/** @param {"local"|"federated"} next */
function showScope(next) {
  scope = next;
  for (const [id, value] of [["scope-local", "local"], ["scope-federated", "federated"]]) {
    const on = value === next;
    el(id).classList.toggle("active", on);
    el(id).setAttribute("aria-pressed", String(on));
  }
}

/** @param {"local"|"federated"} next */
function setScope(next) {
  if (next === scope || inFlight) return;
  showScope(next);
  closeAgent();
  load();
}

// ---- The page's state across window processes ----
// The tray ends a window process that has been hidden for a while and starts a new one when the
// window is shown again. It keeps what `__QUORVEL_PAGE_STATE__` returns and hands it to the new
// page as `__QUORVEL__.restored`, which `restorePageState` applies before the first read.

const PAGE_STATE_VERSION = 1;
const PAGE_VIEWS = ["overview", "detail", "settings"];

/**
 * Focus told by what it is on rather than by element, since the elements are made anew: an
 * element of the page's own markup by id, an agent item's row or badge as the list's refocus
 * tells it, a roster checkbox by its agent.
 * @typedef {{kind: "id", id: string}
 *   | {kind: "item", identity: string, nth: number, badge: boolean}
 *   | {kind: "roster", id: string}} FocusState
 * @typedef {{v: number, view: "overview"|"detail"|"settings",
 *   agent: {id: string, source: string|null}|null, scope: "local"|"federated",
 *   result: AgentsResult|null, loadedAt: number|null, roster: RosterResult|null,
 *   scroll: {content: number}, expanded: string[], focus: FocusState|null}} PageState
 */

/** @returns {PageState} everything the page needs to come back as the user left it */
function pageState() {
  return {
    v: PAGE_STATE_VERSION,
    view: settingsOpen ? "settings" : openAgentId !== null ? "detail" : "overview",
    agent: openAgentId === null ? null : { id: openAgentId, source: openAgentSource },
    scope,
    result: lastResult,
    loadedAt: lastLoadedAt,
    roster: settingsOpen ? shownRoster : null,
    scroll: { content: el("content").scrollTop },
    expanded: [...expandedLive],
    focus: focusState(),
  };
}
Object.defineProperty(window, "__QUORVEL_PAGE_STATE__", { value: pageState });

/** @returns {FocusState|null} */
function focusState() {
  const active = document.activeElement;
  if (!active || active === document.body) {
    // A control disabled while its action runs has dropped focus, and gets it back after.
    if (focusAfterRead !== null) return { kind: "id", id: focusAfterRead };
    if (settingsOpen && rosterFocusAfterChange !== null) return { kind: "roster", id: rosterFocusAfterChange };
    return null;
  }
  const spot = focusSpotIn(el("agent-list"));
  if (spot) return { kind: "item", identity: spot.identity, nth: spot.nth, badge: spot.badge };
  const agentId = rosterBoxIds.get(active);
  if (agentId !== undefined) return { kind: "roster", id: agentId };
  return active.id !== "" ? { kind: "id", id: active.id } : null;
}

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
function isRecord(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * @param {unknown} value
 * @returns {boolean} absent, or a list of objects
 */
function isRecordList(value) {
  return value === undefined || value === null || (Array.isArray(value) && value.every(isRecord));
}

/**
 * @param {unknown} value
 * @returns {FocusState|null}
 */
function focusFrom(value) {
  if (!isRecord(value)) return null;
  if ((value.kind === "id" || value.kind === "roster") && nonEmpty(value.id)) return { kind: value.kind, id: value.id };
  if (value.kind === "item" && typeof value.identity === "string" && Number.isInteger(value.nth) && value.nth >= 0) {
    return { kind: "item", identity: value.identity, nth: value.nth, badge: value.badge === true };
  }
  return null;
}

/**
 * The parts of a kept state that hold up, each on its own: a part of the wrong type is dropped
 * and the rest still comes back.
 * @param {unknown} saved
 * @returns {PageState|null} null unless a state of this version
 */
function pageStateFrom(saved) {
  if (!isRecord(saved) || saved.v !== PAGE_STATE_VERSION) return null;
  const { agent, result, roster, scroll, loadedAt } = saved;
  const report = isRecord(result) ? result.report : undefined;
  const rosterReport = isRecord(roster) ? roster.report : undefined;
  return {
    v: PAGE_STATE_VERSION,
    view: PAGE_VIEWS.includes(saved.view) ? saved.view : "overview",
    agent: isRecord(agent) && typeof agent.id === "string"
      ? { id: agent.id, source: nonEmpty(agent.source) ? agent.source : null }
      : null,
    scope: saved.scope === "federated" ? "federated" : "local",
    result: isRecord(result) && (report === undefined || report === null || (isRecord(report) && isRecordList(report.agents)))
      ? result
      : null,
    // A clock set back must not show an age below zero.
    loadedAt: typeof loadedAt === "number" && Number.isFinite(loadedAt) ? Math.min(loadedAt, Date.now()) : null,
    roster: isRecord(rosterReport) && !nonEmpty(roster.error) && isRecordList(rosterReport.agents) ? roster : null,
    scroll: { content: isRecord(scroll) && Number.isFinite(scroll.content) && scroll.content > 0 ? scroll.content : 0 },
    expanded: Array.isArray(saved.expanded) ? saved.expanded.filter((k) => typeof k === "string") : [],
    focus: focusFrom(saved.focus),
  };
}

/**
 * Brings back what `pageState` returned in an earlier window process: the last result at once,
 * with the scope, the open agent or the roster pane, the unfolded sessions, the scroll position
 * and the focus. Runs before the first read, so the window's first paint shows it; that read
 * then refreshes it like any other. A state it cannot use leaves the page as it starts afresh.
 * @param {unknown} saved
 * @returns {boolean} whether a state was applied
 */
function restorePageState(saved) {
  const state = pageStateFrom(saved);
  if (!state) return false;
  try {
    applyPageState(state);
    return true;
  } catch (err) {
    // Only a kept result the page cannot show gets here; the first read brings a fresh one.
    console.warn("The page's kept state was not restored:", err);
    resetPageState();
    return false;
  }
}

/** @param {PageState} state */
function applyPageState(state) {
  showScope(state.scope);
  unfoldSessions(state.expanded);
  if (state.view !== "overview" && state.agent) {
    openAgentId = state.agent.id;
    openAgentSource = state.agent.source;
  }
  if (state.result) {
    render(state.result);
    lastLoadedAt = state.loadedAt;
    updateUpdatedAt();
  }
  if (state.view === "settings") openSettings(state.roster);
  restoreScroll(state.scroll.content);
  restoreFocus(state.focus);
}

/** The page as it is before its first read. */
function resetPageState() {
  showScope("local");
  closeAgent();
  settingsOpen = false;
  lastResult = null;
  lastLoadedAt = null;
  clearViews();
}

/** @param {number} top */
function restoreScroll(top) {
  const content = el("content");
  content.scrollTop = top;
  if (document.readyState === "complete") return;
  // The fonts may still change the heights; once they are in, the place is set again, unless
  // something has scrolled since.
  const placed = content.scrollTop;
  window.addEventListener("load", () => {
    if (content.scrollTop === placed) content.scrollTop = top;
  }, { once: true });
}

/** @param {FocusState|null} focus */
function restoreFocus(focus) {
  if (!focus) return;
  if (focus.kind === "item") {
    restoreFocusIn(el("agent-list"), focus);
  } else if (focus.kind === "roster") {
    if (!settingsOpen) return;
    const box = [...el("roster-list").querySelectorAll(".roster-check")].find((b) => rosterBoxIds.get(b) === focus.id);
    // Without a kept roster, the roster's read puts it there.
    if (box) refocus(/** @type {HTMLElement} */ (box));
    else rosterFocusAfterChange = focus.id;
  } else {
    const target = document.getElementById(focus.id);
    if (target) refocus(target);
  }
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

restorePageState(bridge.restored);
load();
