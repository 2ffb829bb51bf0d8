// @ts-check
// The DOM layer: the panels, the header and the status bar, the agent list and its items, an
// agent's detail and the roster pane. The page's state is in main.js, which passes in what a view
// shows; what the user does here reaches main.js through `viewEvents`.
"use strict";

/**
 * @typedef {{id: string, source: string|null}} OpenAgent
 * @typedef {{scope: "local"|"federated", settingsOpen: boolean, openAgent: OpenAgent|null}} ViewState
 */

/**
 * What the views report; main.js sets each handler.
 * @type {{openAgent: (id: string, source: string|null) => void,
 *   changeAgentEnabled: (agentId: string, enabled: boolean) => Promise<RosterResult|null>}}
 */
const viewEvents = {
  openAgent: () => {},
  changeAgentEnabled: () => Promise.reject(new Error("The page is not wired.")),
};

/** @type {Record<string, string>} */
const HEALTH_TEXT = { grey: "No agents", green: "Fresh", yellow: "Attention", red: "Unreadable" };
const STATES = [
  "state-loading",
  "state-error",
  "state-empty",
  "state-overview",
  "state-detail",
  "state-settings",
];
const READ_CONTROLS = ["refresh-btn", "scope-local", "scope-federated"];

/** @type {Set<string>} */
const expandedLive = new Set();
let sessionListSeq = 0;
/** @type {WeakMap<Element, string>} agent id of each roster checkbox */
const rosterBoxIds = new WeakMap();
/** @type {string|null} agent id whose checkbox had focus when its change was sent */
let rosterFocusAfterChange = null;
/** @type {RosterResult|null} the roster the pane lists */
let shownRoster = null;
/** @type {string|null} the markup in `detail-body`, so an unchanged refresh leaves it be */
let detailShown = null;
/** @type {WeakMap<Element, Agent>} the agent an item shows now, for its toggle */
const itemAgents = new WeakMap();

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function el(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

/**
 * Writes the text only when it differs: a live region then speaks once per change, and an
 * unchanged refresh touches nothing.
 * @param {HTMLElement} node
 * @param {string} text
 */
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

/** @param {string} id */
function showOnly(id) {
  for (const panel of STATES) el(panel).classList.toggle("hidden", panel !== id);
}

/** @param {string|null|undefined} health */
function setHealth(health) {
  const value = String(health ?? "grey");
  if (el("health-badge").getAttribute("data-health") !== value) el("health-badge").setAttribute("data-health", value);
  setText(el("health-text"), Object.hasOwn(HEALTH_TEXT, value) ? HEALTH_TEXT[value] : value);
}

/** @param {string} text */
function setErrorDiag(text) {
  el("error-command").textContent = text;
  const disclosure = /** @type {HTMLDetailsElement} */ (document.querySelector(".diag-disclosure"));
  disclosure.classList.toggle("hidden", text === "");
  disclosure.open = false;
}

/** @param {string} text */
function setScopeStatus(text) {
  setText(el("scope-status"), text);
}

/** @param {number|null} loadedAt when the shown result was read (ms since the epoch) */
function showUpdatedAt(loadedAt) {
  if (loadedAt === null) {
    el("updated-at").textContent = "";
    return;
  }
  const s = Math.max(0, Math.round((Date.now() - loadedAt) / 1000));
  setText(el("updated-at"), updatedLabel(s));
}

/**
 * Gives `target` the focus back unless the user has since put it somewhere else.
 * @param {HTMLElement} target
 */
function refocus(target) {
  const active = document.activeElement;
  if (active && active !== document.body && active !== target && active.isConnected) return;
  if (target.isConnected && target.offsetParent !== null) target.focus({ preventScroll: true });
}

/** @param {boolean} disabled */
function setReadControlsDisabled(disabled) {
  for (const id of READ_CONTROLS) {
    /** @type {HTMLButtonElement} */ (el(id)).disabled = disabled;
  }
}

/**
 * Shows a read's result as `view` asks.
 * @param {AgentsResult} r
 * @param {number} loadedAt
 * @param {ViewState} view
 * @returns {"settings"|"error"|"empty"|"detail"|"overview"} the panel it left shown
 */
function showResult(r, loadedAt, view) {
  showUpdatedAt(loadedAt);
  setHealth(r.health);
  setScopeStatus(scopeStatusText(r, view.scope));
  // A background refresh never takes the user out of the roster pane.
  if (view.settingsOpen) return "settings";

  const cli = cliLine(r);
  if (cli) el("health-badge").title = cli;
  else el("health-badge").removeAttribute("title");

  if (r.health === "red" && !r.report) {
    const { plain, diag } = errorParts(r);
    showError(plain, diag);
    return "error";
  }

  const report = r.report || {};
  const agents = listOf(report.agents);
  if (agents.length === 0) {
    el("empty-source").textContent = nonEmpty(report.generated_from) ? "Looked in: " + report.generated_from : "";
    showOnly("state-empty");
    return "empty";
  }

  if (view.openAgent && renderDetail(r, view.scope, view.openAgent)) {
    renderList(r, view.scope);
    showOnly("state-detail");
    return "detail";
  }
  showList(r, view.scope);
  return "overview";
}

/** @param {unknown} err */
function showReadRejection(err) {
  setHealth("red");
  showError("Internal error invoking the read command: " + String(err), "");
}

/**
 * The alert is written afresh when the error view appears, so it is announced then; while the
 * view stays up, the same text is left alone and not announced again.
 * @param {string} plain
 * @param {string} diag
 */
function showError(plain, diag) {
  const detail = el("error-detail");
  if (el("state-error").classList.contains("hidden")) detail.textContent = plain;
  else setText(detail, plain);
  setErrorDiag(diag);
  showOnly("state-error");
}

/** @returns {string} a fresh element id for a session list */
function nextSessionListId() {
  sessionListSeq += 1;
  return "live-sessions-" + sessionListSeq;
}

/**
 * @param {Agent} agent
 * @returns {string} the agent a row opens and folds for
 */
function agentIdentity(agent) {
  return JSON.stringify([agent.id ?? "", nonEmpty(agent.source) ? agent.source : ""]);
}

/**
 * @param {Agent} agent
 * @param {Date} now
 * @returns {ListPiece}
 */
function agentPiece(agent, now) {
  const hasSessions = listOf(agent.live_sessions).length > 0;
  const expanded = hasSessions && expandedLive.has(liveKey(agent));
  const identity = agentIdentity(agent);
  return {
    key: identity + agentItemMarkup(agent, hasSessions ? "" : null, expanded, now),
    identity,
    markup: () => agentItemMarkup(agent, hasSessions ? nextSessionListId() : null, expanded, now),
    wire: (item) => {
      itemAgents.set(item, agent);
      wireAgentItem(/** @type {HTMLElement} */ (item), identity);
    },
    adopt: (item) => itemAgents.set(item, agent),
  };
}

/**
 * @param {string} markup a machine header or note, which carries no handlers
 * @returns {ListPiece}
 */
function plainPiece(markup) {
  return { key: markup, markup: () => markup, wire: () => {} };
}

/**
 * @param {KeyboardEvent} e
 * @returns {boolean}
 */
function isActivationKey(e) {
  return e.key === "Enter" || e.key === " " || e.key === "Spacebar";
}

/**
 * The handlers act on the agent the item shows at the time (`itemAgents`), which an update in
 * place may change; its identity never changes.
 * @param {HTMLElement} item an `agent-item`
 * @param {string} identity
 */
function wireAgentItem(item, identity) {
  const row = /** @type {HTMLElement} */ (item.firstElementChild);
  const agent = /** @type {Agent} */ (itemAgents.get(item));
  const id = agent.id ?? "";
  const source = nonEmpty(agent.source) ? agent.source : null;
  const open = () => viewEvents.openAgent(id, source);
  row.addEventListener("click", open);
  row.addEventListener("keydown", (e) => {
    if (e.target !== row || !isActivationKey(e)) return;
    e.preventDefault();
    open();
  });
  const badge = /** @type {HTMLElement|null} */ (row.querySelector(".live-badge--toggle"));
  const list = /** @type {HTMLElement|null} */ (item.querySelector(".agent-sessions"));
  if (!badge || !list) return;
  const key = liveKey(agent);
  const toggle = (/** @type {Event} */ e) => {
    const shown = /** @type {Agent} */ (itemAgents.get(item));
    e.stopPropagation();
    const unfolded = list.classList.toggle("hidden") === false;
    badge.classList.toggle("expanded", unfolded);
    badge.setAttribute("aria-expanded", String(unfolded));
    if (unfolded) expandedLive.add(key);
    else expandedLive.delete(key);
    // The item now shows the other state; its key says so, so that the next render keeps it.
    pieceKeys.set(item, identity + agentItemMarkup(shown, "", unfolded));
  };
  badge.addEventListener("click", toggle);
  badge.addEventListener("keydown", (e) => {
    if (!isActivationKey(e)) return;
    e.preventDefault();
    toggle(e);
  });
}

/** @param {Agent[]} agents */
function updateLiveTotal(agents) {
  const total = agents.reduce((sum, a) => sum + liveCountOf(a), 0);
  const chip = el("live-total");
  setText(chip, total + " live");
  chip.classList.toggle("hidden", total === 0);
}

/** @param {Agent[]} agents */
function renderOverview(agents) {
  setText(el("agent-count"), String(agents.length));
  updateLiveTotal(agents);
  const now = new Date();
  reconcileAgentList(el("agent-list"), agents.map((a) => agentPiece(a, now)));
}

/**
 * @param {Agent[]} agents
 * @param {Source[]|null|undefined} sources the report's machines
 */
function renderGrouped(agents, sources) {
  setText(el("agent-count"), String(agents.length));
  updateLiveTotal(agents);
  const now = new Date();
  /** @type {ListPiece[]} */
  const pieces = [];
  for (const { source, agents: group } of machineGroups(agents, listOf(sources))) {
    pieces.push(plainPiece(machineHeadMarkup(source, group.length)));
    if (group.length === 0) pieces.push(plainPiece(machineEmptyMarkup(source)));
    for (const a of group) pieces.push(agentPiece(a, now));
  }
  reconcileAgentList(el("agent-list"), pieces);
}

/**
 * @param {AgentsResult|null} result
 * @param {"local"|"federated"} forScope
 */
function renderList(result, forScope) {
  const agents = listOf(result?.report?.agents);
  if (forScope === "federated") renderGrouped(agents, result?.report?.sources);
  else renderOverview(agents);
}

/**
 * @param {AgentsResult|null} result
 * @param {"local"|"federated"} forScope
 */
function showList(result, forScope) {
  renderList(result, forScope);
  showOnly("state-overview");
}

/**
 * @param {AgentsResult|null} result
 * @param {"local"|"federated"} forScope
 * @param {OpenAgent} open
 * @returns {boolean} false, and nothing changed, when the result does not hold the agent
 */
function renderDetail(result, forScope, open) {
  const agent = findAgent(listOf(result?.report?.agents), open.id, open.source);
  if (!agent) return false;
  const markup = detailMarkup(agent, forScope);
  if (markup !== detailShown) el("detail-body").innerHTML = markup;
  detailShown = markup;
  return true;
}

/** @param {string} text */
function showRosterError(text) {
  const line = el("roster-error");
  line.textContent = text;
  line.classList.toggle("hidden", text === "");
}

/**
 * @param {RosterAgent} agent
 * @returns {HTMLElement}
 */
function buildRosterRow(agent) {
  const row = /** @type {HTMLElement} */ (fragmentOf(rosterRowMarkup(agent)).firstElementChild);
  const box = /** @type {HTMLInputElement} */ (row.querySelector(".roster-check"));
  box.addEventListener("change", () => toggleRosterAgent(agent, box));
  rosterBoxIds.set(box, agent.id ?? "");
  return row;
}

/**
 * The agent id of the roster checkbox that has focus, or that lost it to a change it started.
 * @param {HTMLElement} list
 * @returns {string|null}
 */
function rosterFocusId(list) {
  const active = document.activeElement;
  const pending = rosterFocusAfterChange;
  rosterFocusAfterChange = null;
  if (active && list.contains(active)) return rosterBoxIds.get(active) ?? null;
  return !active || active === document.body ? pending : null;
}

/** @param {RosterResult|null|undefined} result */
function renderRoster(result) {
  const list = el("roster-list");
  if (!result || nonEmpty(result.error)) {
    shownRoster = null;
    list.replaceChildren();
    showRosterError(result && nonEmpty(result.error) ? result.error : "The federation roster could not be read.");
    return;
  }
  showRosterError("");
  const focusId = rosterFocusId(list);
  list.replaceChildren(...listOf(result.report?.agents).map(buildRosterRow));
  shownRoster = result;
  if (focusId === null) return;
  for (const box of list.querySelectorAll(".roster-check")) {
    if (rosterBoxIds.get(box) === focusId) return refocus(/** @type {HTMLElement} */ (box));
  }
}

/**
 * @param {RosterAgent} agent
 * @param {HTMLInputElement} box
 */
function toggleRosterAgent(agent, box) {
  const requested = box.checked;
  const hadFocus = document.activeElement === box;
  if (hadFocus) rosterFocusAfterChange = agent.id ?? "";
  box.disabled = true;
  const revert = (/** @type {string} */ message) => {
    box.checked = !requested;
    box.disabled = false;
    showRosterError(message);
    if (hadFocus && box.isConnected) refocus(box);
  };
  viewEvents.changeAgentEnabled(agent.id ?? "", requested).then(
    (/** @type {RosterResult|null} */ reply) => {
      if (reply && nonEmpty(reply.error)) revert(reply.error);
      else renderRoster(reply);
    },
    (err) => revert("Internal error changing the roster: " + String(err)),
  );
}

/** @param {RosterResult|null} kept a roster to list until the read replies */
function showSettings(kept) {
  showOnly("state-settings");
  if (kept) {
    renderRoster(kept);
  } else {
    shownRoster = null;
    el("roster-list").innerHTML = '<p class="muted center">Reading roster…</p>';
    showRosterError("");
  }
}

/** @param {unknown} err */
function showRosterReadRejection(err) {
  shownRoster = null;
  el("roster-list").replaceChildren();
  showRosterError("Internal error reading the roster: " + String(err));
}

/** @param {Iterable<string>} keys the agents whose live sessions are unfolded */
function unfoldSessions(keys) {
  for (const key of keys) expandedLive.add(key);
}

/** The views as they are before the page's first read. */
function clearViews() {
  expandedLive.clear();
  rosterFocusAfterChange = null;
  showUpdatedAt(null);
  el("health-badge").setAttribute("data-health", "grey");
  el("health-badge").removeAttribute("title");
  setText(el("health-text"), "Reading…");
  setScopeStatus("");
  for (const id of ["agent-list", "detail-body", "roster-list"]) el(id).replaceChildren();
  detailShown = null;
  showOnly("state-loading");
}
