// @ts-check
// The DOM layer: the panels, the header and the status bar, the agent list and its items, an
// agent's detail and the roster pane. The page's state they show is in main.js.
"use strict";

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

/** @param {AgentsResult} result */
function updateScopeStatus(result) {
  setScopeStatus(scopeStatusText(result, scope));
}

function updateUpdatedAt() {
  if (lastLoadedAt === null) {
    el("updated-at").textContent = "";
    return;
  }
  const s = Math.max(0, Math.round((Date.now() - lastLoadedAt) / 1000));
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

/** @param {AgentsResult|null|undefined} result */
function render(result) {
  const r = result || {};
  lastResult = r;
  lastLoadedAt = Date.now();
  updateUpdatedAt();
  setHealth(r.health);
  updateScopeStatus(r);
  // A background refresh never takes the user out of the roster pane.
  if (settingsOpen) return;

  const cli = cliLine(r);
  if (cli) el("health-badge").title = cli;
  else el("health-badge").removeAttribute("title");

  if (r.health === "red" && !r.report) {
    const { plain, diag } = errorParts(r);
    showError(plain, diag);
    return;
  }

  const report = r.report || {};
  const agents = listOf(report.agents);
  if (agents.length === 0) {
    el("empty-source").textContent = nonEmpty(report.generated_from) ? "Looked in: " + report.generated_from : "";
    showOnly("state-empty");
    return;
  }

  if (openAgentId !== null && findOpenAgent(agents)) {
    renderListForScope(agents);
    renderDetail();
    showOnly("state-detail");
  } else {
    showOverview();
  }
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
  const open = () => openDetail(id, source);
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

/** @param {Agent[]} agents */
function renderGrouped(agents) {
  setText(el("agent-count"), String(agents.length));
  updateLiveTotal(agents);
  const now = new Date();
  /** @type {ListPiece[]} */
  const pieces = [];
  for (const { source, agents: group } of machineGroups(agents, listOf(lastResult?.report?.sources))) {
    pieces.push(plainPiece(machineHeadMarkup(source, group.length)));
    if (group.length === 0) pieces.push(plainPiece(machineEmptyMarkup(source)));
    for (const a of group) pieces.push(agentPiece(a, now));
  }
  reconcileAgentList(el("agent-list"), pieces);
}

/** @param {Agent[]} agents */
function renderListForScope(agents) {
  if (scope === "federated") renderGrouped(agents);
  else renderOverview(agents);
}

function showOverview() {
  openAgentId = null;
  openAgentSource = null;
  renderListForScope(listOf(lastResult?.report?.agents));
  showOnly("state-overview");
}

/**
 * @param {Agent[]} agents
 * @returns {Agent|null}
 */
function findOpenAgent(agents) {
  return findAgent(agents, openAgentId, openAgentSource);
}

/**
 * @param {string} id
 * @param {string|null} source
 */
function openDetail(id, source) {
  openAgentId = id;
  openAgentSource = nonEmpty(source) ? source : null;
  renderDetail();
  // renderDetail falls back to the list when the agent is gone.
  if (openAgentId !== null && el("state-detail").classList.contains("hidden")) showOnly("state-detail");
}

function renderDetail() {
  const agent = findOpenAgent(listOf(lastResult?.report?.agents));
  if (!agent) {
    showOverview();
    return;
  }
  const markup = detailMarkup(agent, scope);
  if (markup !== detailShown) el("detail-body").innerHTML = markup;
  detailShown = markup;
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
  invoke("set_agent_enabled", { agentId: agent.id ?? "", enabled: requested }).then(
    (/** @type {RosterResult|null} */ reply) => {
      if (reply && nonEmpty(reply.error)) revert(reply.error);
      else renderRoster(reply);
    },
    (err) => revert("Internal error changing the roster: " + String(err)),
  );
}

/** @param {RosterResult|null} [kept] a roster to list until the read replies */
function openSettings(kept = null) {
  settingsOpen = true;
  showOnly("state-settings");
  if (kept) {
    renderRoster(kept);
  } else {
    shownRoster = null;
    el("roster-list").innerHTML = '<p class="muted center">Reading roster…</p>';
    showRosterError("");
  }
  invoke("get_roster", {}).then(renderRoster, (err) => {
    shownRoster = null;
    el("roster-list").replaceChildren();
    showRosterError("Internal error reading the roster: " + String(err));
  });
}

function closeSettings() {
  settingsOpen = false;
  if (lastResult) render(lastResult);
  else showOverview();
}
