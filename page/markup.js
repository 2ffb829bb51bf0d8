// @ts-check
// Pure functions: data in, text or markup out; no DOM and no state. Every value inserted as
// markup passes through `esc`.
"use strict";

/**
 * @typedef {{instance?: string|null, session_id?: string|null, title?: string|null,
 *   host?: string|null, project?: string|null, started_at?: string|null,
 *   age_s?: number|null}} LiveSession
 * @typedef {{instance?: string|null, title?: string|null, updated_at?: string|null}} RecentThread
 * @typedef {{date?: string|null, project_focus?: string[]|null, key_actions?: string[]|null,
 *   visibility?: string|null}} RecentActivity
 * @typedef {{id?: string|null, type?: string|null, instance?: string|null,
 *   role_narrative?: string|null, last_updated?: string|null, capability_count?: number|null,
 *   session_count?: number|null, freshest_session_date?: string|null,
 *   recent_activity?: RecentActivity[]|null, parse_error?: string|null, source?: string|null,
 *   source_kind?: string|null, live_process_count?: number|null, live_count?: number|null,
 *   live_sessions?: LiveSession[]|null, recent_threads?: RecentThread[]|null}} Agent
 * @typedef {{name?: string|null, kind?: string|null, reachable?: boolean|null,
 *   agent_count?: number|null}} Source
 * @typedef {{schema?: string, generated_from?: string|null, machine?: string|null,
 *   agents?: Agent[]|null, sources?: Source[]|null}} AgentsReport
 * @typedef {{health?: string|null, report?: AgentsReport|null, error?: string|null,
 *   command?: string|null, cli_path?: string|null, cli_resolved_via?: string|null}} AgentsResult
 * @typedef {{id?: string|null, label?: string|null, detected?: boolean|null,
 *   enabled?: boolean|null, manifest?: boolean|null}} RosterAgent
 * @typedef {{report?: {schema?: string, agents?: RosterAgent[]|null}|null,
 *   error?: string|null}} RosterResult
 */

const MARKER = "\n\nTechnical details: ";
const FRESHNESS_DAYS = 7;
// What the pulse and machine dots say by colour, for assistive technology.
/** @type {Record<string, string>} */
const PULSE_WORDS = { fresh: "fresh", idle: "no sessions yet", stale: "stale", err: "manifest error" };
const DAY_MS = 86400000;
const SEP = " · ";

/** @type {Record<string, string>} */
const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\u00a0": "&nbsp;", '"': "&quot;", "'": "&#39;" };

/**
 * Text for markup, safe both as element content and inside a quoted attribute value.
 * @param {unknown} value
 * @returns {string}
 */
function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"'\u00a0]/g, (c) => ESCAPES[c]);
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
function nonEmpty(value) {
  return typeof value === "string" && value !== "";
}

/**
 * @template T
 * @param {T[]|null|undefined} value
 * @returns {T[]}
 */
function listOf(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * @param {...unknown} values
 * @returns {string} the first non-empty text, or ""
 */
function firstText(...values) {
  for (const v of values) if (nonEmpty(v)) return v;
  return "";
}

/**
 * @param {Date} date
 * @returns {Date} local midnight of that date
 */
function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/**
 * Local calendar days from the instant's date to today: 0 today, 1 yesterday, negative ahead.
 * @param {string|null|undefined} ts an ISO 8601 text
 * @param {Date} [now]
 * @returns {number|null}
 */
function daysSince(ts, now = new Date()) {
  if (ts === null || ts === undefined || ts === "") return null;
  const then = new Date(ts);
  if (Number.isNaN(then.getTime())) return null;
  // Rounding absorbs the 23- and 25-hour days of daylight-saving changes.
  return Math.round((startOfDay(now).getTime() - startOfDay(then).getTime()) / DAY_MS);
}

/**
 * @param {string|null|undefined} ts
 * @param {Date} [now]
 * @returns {string}
 */
function humanize(ts, now = new Date()) {
  const d = daysSince(ts, now);
  if (d === null) return "unknown";
  if (d <= 0) return "today";
  if (d === 1) return "yesterday";
  if (d < 7) return d + "d ago";
  if (d < 30) return Math.floor(d / 7) + "w ago";
  if (d < 365) return Math.floor(d / 30) + "mo ago";
  return Math.floor(d / 365) + "y ago";
}

/**
 * @param {unknown} s a heartbeat age in seconds
 * @returns {string}
 */
function fmtAge(s) {
  if (typeof s !== "number" || !Number.isFinite(s)) return "";
  if (s < 0) return "just now";
  if (s < 60) return s + "s ago";
  if (s < 3600) return Math.floor(s / 60) + "m ago";
  if (s < 86400) return Math.floor(s / 3600) + "h ago";
  return Math.floor(s / 86400) + "d ago";
}

/**
 * @param {number} s seconds since the last render
 * @returns {string}
 */
function updatedLabel(s) {
  if (s < 5) return "updated just now";
  if (s < 60) return "updated " + s + "s ago";
  return "updated " + Math.floor(s / 60) + "m ago";
}

/**
 * A registry count of 0 never hides processes that the scan found.
 * @param {Agent} agent
 * @returns {number}
 */
function liveCountOf(agent) {
  const registry = typeof agent.live_count === "number" ? agent.live_count : 0;
  const processes = typeof agent.live_process_count === "number" ? agent.live_process_count : 0;
  return registry > 0 ? registry : processes;
}

/**
 * @param {Agent} agent
 * @param {Date} [now]
 * @returns {"err"|"fresh"|"idle"|"stale"}
 */
function pulseClass(agent, now = new Date()) {
  if (nonEmpty(agent.parse_error)) return "err";
  if (liveCountOf(agent) > 0) return "fresh";
  const d = daysSince(agent.freshest_session_date, now);
  if (d === null) return "idle";
  return d <= FRESHNESS_DAYS ? "fresh" : "stale";
}

/**
 * @param {Agent} agent
 * @returns {string}
 */
function agentSubLine(agent) {
  if (nonEmpty(agent.parse_error)) return "manifest error";
  const parts = [firstText(agent.type, "agent")];
  if (nonEmpty(agent.instance)) parts.push(agent.instance);
  const n = agent.session_count;
  if (typeof n === "number") {
    parts.push(n > 0 ? n + " session" + (n === 1 ? "" : "s") : "no sessions yet");
  }
  return parts.join(SEP);
}

/**
 * A live agent without a manifest shows no "unknown" beside its live badge.
 * @param {Agent} agent
 * @param {Date} [now]
 * @returns {string}
 */
function touchText(agent, now = new Date()) {
  if (nonEmpty(agent.parse_error)) return "";
  if (!nonEmpty(agent.last_updated) && liveCountOf(agent) > 0) return "";
  return humanize(agent.last_updated, now);
}

/**
 * @param {LiveSession} session
 * @returns {string}
 */
function sessionLabel(session) {
  return firstText(session.title, session.project, session.instance, "session");
}

/**
 * @param {Agent} agent
 * @returns {string}
 */
function liveBadgeTitle(agent) {
  const sessions = listOf(agent.live_sessions);
  if (sessions.length > 0) return "Show live sessions: " + sessions.map(sessionLabel).join(", ");
  const n = liveCountOf(agent);
  return n + " running CLI process" + (n === 1 ? "" : "es") + " on this machine";
}

/**
 * The same id on two machines must fold and unfold apart.
 * @param {Agent} agent
 * @returns {string}
 */
function liveKey(agent) {
  return (agent.source || "") + "//" + (agent.id ?? "");
}

/**
 * @param {string|null} d path data on a 24 × 24 grid
 * @param {string} cls the size class
 * @param {string|null} hex
 * @param {string|null} fr
 * @returns {string}
 */
function logoMarkup(d, cls, hex, fr) {
  if (!d) return '<span class="agent-logo agent-logo--fallback ' + esc(cls) + '"></span>';
  const style = hex ? ' style="fill:' + esc(hex) + '"' : "";
  const rule = fr ? ' fill-rule="' + esc(fr) + '"' : "";
  return (
    '<svg class="agent-logo ' + esc(cls) + '" viewBox="0 0 24 24" aria-hidden="true"' + style + ">" +
    '<path d="' + esc(d) + '"' + rule + "></path></svg>"
  );
}

/**
 * @param {Brand} brand
 * @param {string} cls
 * @returns {string}
 */
function brandLogo(brand, cls) {
  return logoMarkup(brand.d, cls, brand.hex, brand.fr);
}

/**
 * @param {AgentsResult} result
 * @returns {string} the health badge's tooltip
 */
function cliLine(result) {
  if (!nonEmpty(result.cli_path)) return "";
  return "CLI: " + result.cli_path + " (via " + firstText(result.cli_resolved_via, "unknown") + ")";
}

/**
 * @param {AgentsResult} result a red result without report
 * @returns {{plain: string, diag: string}}
 */
function errorParts(result) {
  const message = firstText(result.error, "The Quorvel CLI could not be read.");
  const at = message.indexOf(MARKER);
  const plain = at < 0 ? message : message.slice(0, at);
  const technical = at < 0 ? "" : message.slice(at + MARKER.length);
  const lines = [technical, nonEmpty(result.command) ? "$ " + result.command : "", cliLine(result)];
  return { plain, diag: lines.filter((l) => l !== "").join("\n") };
}

/**
 * @param {AgentsResult|null} result
 * @param {"local"|"federated"} forScope
 * @returns {string}
 */
function scopeStatusText(result, forScope) {
  if (forScope !== "federated") return "";
  const sources = listOf(result?.report?.sources);
  const peers = sources.filter((s) => s && s.kind === "peer");
  if (peers.length === 0) return "no peers configured";
  const online = peers.filter((s) => s.reachable === true).length;
  return online + "/" + peers.length + " peer" + (peers.length === 1 ? "" : "s") + " online";
}

/**
 * @param {Agent} agent
 * @param {string|null} listId id of the session list, when the agent has live sessions
 * @param {boolean} expanded
 * @param {Date} [now]
 * @returns {string} one `agent-item`
 */
function agentItemMarkup(agent, listId, expanded, now = new Date()) {
  const brand = agentBrand(agent.id);
  const live = liveCountOf(agent);
  const sessions = listOf(agent.live_sessions);
  let badge = "";
  if (live > 0) {
    const toggle = listId !== null;
    badge =
      '<span class="live-badge' + (toggle ? " live-badge--toggle" + (expanded ? " expanded" : "") : "") + '"' +
      ' title="' + esc(liveBadgeTitle(agent)) + '"' +
      (toggle
        ? ' tabindex="0" role="button" aria-controls="' + esc(listId) + '" aria-expanded="' + expanded + '"'
        : "") +
      '><span class="live-dot" aria-hidden="true"></span>' + esc(live) + " live" +
      (toggle ? '<span class="live-caret" aria-hidden="true">›</span>' : "") +
      "</span>";
  }
  let list = "";
  if (listId !== null) {
    list =
      '<div class="agent-sessions' + (expanded ? "" : " hidden") + '" id="' + esc(listId) + '">' +
      sessions.map(sessionEntryMarkup).join("") +
      "</div>";
  }
  return (
    '<div class="agent-item"><div class="agent-row" tabindex="0" role="button">' +
    '<span class="agent-logo-wrap">' + brandLogo(brand, "agent-logo--row") +
    pulseMarkup(pulseClass(agent, now)) + "</span>" +
    '<span class="agent-main"><div class="agent-id">' + esc(brand.name) + "</div>" +
    '<div class="agent-sub">' + esc(agentSubLine(agent)) + "</div></span>" +
    badge +
    '<span class="agent-touch">' + esc(touchText(agent, now)) + "</span>" +
    '<span class="chev" aria-hidden="true">›</span>' +
    "</div>" + list + "</div>"
  );
}

/**
 * The dot is an image named by its state, so the row's name says what the colour says.
 * @param {"err"|"fresh"|"idle"|"stale"} pulse
 * @returns {string}
 */
function pulseMarkup(pulse) {
  return '<span class="agent-pulse ' + pulse + '" role="img" aria-label="' + PULSE_WORDS[pulse] + '"></span>';
}

/**
 * @param {LiveSession} session
 * @returns {string}
 */
function sessionEntryMarkup(session) {
  return (
    '<div class="agent-session"><span class="agent-session-dot" aria-hidden="true"></span>' +
    '<span class="agent-session-proj">' + esc(sessionLabel(session)) + "</span>" +
    (nonEmpty(session.host) ? '<span class="agent-session-host">' + esc(session.host) + "</span>" : "") +
    (typeof session.age_s === "number"
      ? '<span class="agent-session-age">' + esc(fmtAge(session.age_s)) + "</span>"
      : "") +
    "</div>"
  );
}

/**
 * Machines in display order: the report's sources with "local" first, then one reachable peer
 * per group that no source names.
 * @param {Agent[]} agents
 * @param {Source[]} sources
 * @returns {{source: Source, agents: Agent[]}[]}
 */
function machineGroups(agents, sources) {
  /** @type {Map<string, Agent[]>} */
  const groups = new Map();
  for (const a of agents) {
    const name = nonEmpty(a.source) ? a.source : "?";
    const g = groups.get(name);
    if (g) g.push(a);
    else groups.set(name, [a]);
  }
  const valid = sources.filter((s) => s && typeof s === "object");
  const ordered = [...valid.filter((s) => s.kind === "local"), ...valid.filter((s) => s.kind !== "local")];
  const named = new Set(ordered.map((s) => s.name));
  for (const [name, group] of groups) {
    if (!named.has(name)) ordered.push({ name, kind: "peer", reachable: true, agent_count: group.length });
  }
  return ordered.map((source) => ({ source, agents: groups.get(source.name ?? "") || [] }));
}

/**
 * @param {Source} source
 * @param {number} groupSize
 * @returns {string}
 */
function machineHeadMarkup(source, groupSize) {
  const local = source.kind === "local";
  const up = local || source.reachable === true;
  const word = local ? "this machine" : source.reachable === true ? "peer" : "peer · can't reach";
  const count = typeof source.agent_count === "number" ? source.agent_count : groupSize;
  return (
    '<div class="machine-head"><span class="machine-dot ' + (up ? "ok" : "down") + '" role="img" aria-label="' +
    (up ? "reachable" : "can&#39;t reach") + '"></span>' +
    '<span class="machine-name">' + esc(source.name) + "</span>" +
    '<span class="machine-meta">' + esc(word + SEP + count + " agent" + (count === 1 ? "" : "s")) + "</span></div>"
  );
}

/**
 * @param {Source} source
 * @returns {string}
 */
function machineEmptyMarkup(source) {
  const text =
    source.reachable === true ? "No agents published." : "Can't reach this machine. Check that Quorvel is running there.";
  return '<div class="machine-empty muted small">' + esc(text) + "</div>";
}

/**
 * @param {Agent[]} agents
 * @param {string|null} id
 * @param {string|null} source
 * @returns {Agent|null} the agent of that id and machine, else the first of that id
 */
function findAgent(agents, id, source) {
  if (id === null) return null;
  const bySource = agents.find((a) => a.id === id && (nonEmpty(a.source) ? a.source : null) === source);
  return bySource || agents.find((a) => a.id === id) || null;
}

/**
 * @param {string} value
 * @param {string} label
 * @returns {string}
 */
function statMarkup(value, label) {
  return '<div class="stat"><b>' + esc(value) + "</b><span>" + esc(label) + "</span></div>";
}

/**
 * @param {string} label
 * @param {string} badge markup after the label
 * @param {string} lines markup below the head
 * @returns {string}
 */
function sessMarkup(label, badge, lines) {
  return (
    '<div class="sess"><div class="sess-head"><span class="sess-date">' + esc(label) + "</span>" + badge +
    "</div>" + lines + "</div>"
  );
}

/**
 * @param {string} title
 * @returns {string}
 */
function sectionTitleMarkup(title) {
  return '<div class="detail-section-title">' + esc(title) + "</div>";
}

/**
 * @param {string|null|undefined} visibility
 * @returns {string}
 */
function visClass(visibility) {
  if (visibility === "public") return "vis-public";
  if (visibility === "private") return "vis-private";
  return "";
}

/**
 * @param {LiveSession} s
 * @returns {string}
 */
function liveSessionMeta(s) {
  const parts = [];
  if (nonEmpty(s.title) && nonEmpty(s.project)) parts.push(s.project);
  if (nonEmpty(s.instance)) parts.push(s.instance);
  if (nonEmpty(s.host)) parts.push(s.host);
  if (typeof s.age_s === "number") parts.push("heartbeat " + fmtAge(s.age_s));
  return parts.join(SEP);
}

/**
 * @param {Brand} brand
 * @param {string} typeLine markup
 * @returns {string} the agent's mark, name and type line
 */
function detailHeadMarkup(brand, typeLine) {
  return (
    '<div class="detail-head">' + brandLogo(brand, "agent-logo--detail") +
    '<div><div class="detail-id">' + esc(brand.name) + '</div><div class="detail-type">' + typeLine +
    "</div></div></div>"
  );
}

/**
 * @param {Agent} agent
 * @param {"local"|"federated"} forScope
 * @returns {string} markup: type, instance and, across machines, the machine
 */
function detailTypeLine(agent, forScope) {
  let typeLine = esc(firstText(agent.type, "agent"));
  if (nonEmpty(agent.instance)) typeLine += esc(SEP + agent.instance);
  if (forScope === "federated" && nonEmpty(agent.source)) {
    typeLine += esc(SEP) + '<span class="src-tag">' + esc(agent.source) + "</span>";
  }
  return typeLine;
}

/**
 * @param {Agent} agent
 * @param {Date} now
 * @returns {string}
 */
function detailStatsMarkup(agent, now) {
  const live = liveCountOf(agent);
  const dash = (/** @type {unknown} */ v) => (typeof v === "number" ? String(v) : "–");
  let stats = statMarkup(humanize(agent.last_updated, now), "last touched");
  if (live > 0) stats += statMarkup(String(live), "live now");
  stats += statMarkup(dash(agent.session_count), "sessions");
  stats += statMarkup(dash(agent.capability_count), "capabilities");
  return '<div class="detail-stats">' + stats + "</div>";
}

/**
 * @param {Agent} agent
 * @returns {string} the "Live sessions" section, or nothing
 */
function liveSessionsMarkup(agent) {
  const liveSessions = listOf(agent.live_sessions);
  if (liveSessions.length === 0) return "";
  let body = sectionTitleMarkup("Live sessions");
  for (const s of liveSessions) {
    const meta = liveSessionMeta(s);
    body += sessMarkup(
      sessionLabel(s),
      '<span class="live-badge"><span class="live-dot" aria-hidden="true"></span>live</span>',
      meta ? '<div class="sess-focus">' + esc(meta) + "</div>" : "",
    );
  }
  return body;
}

/**
 * @param {Agent} agent
 * @param {Date} now
 * @returns {string} the "Recent threads" section, or nothing
 */
function recentThreadsMarkup(agent, now) {
  const threads = listOf(agent.recent_threads);
  if (threads.length === 0) return "";
  let body = sectionTitleMarkup("Recent threads");
  for (const t of threads) {
    const parts = [];
    if (nonEmpty(t.instance)) parts.push(t.instance);
    if (nonEmpty(t.updated_at)) parts.push(humanize(t.updated_at, now));
    const meta = parts.join(SEP);
    body += sessMarkup(
      firstText(t.title, t.instance, "thread"),
      "",
      meta ? '<div class="sess-meta">' + esc(meta) + "</div>" : "",
    );
  }
  return body;
}

/**
 * @param {Agent} agent
 * @returns {string} the "Recent sessions" section, or the line that there are none
 */
function recentSessionsMarkup(agent) {
  const count = agent.session_count;
  if (typeof count !== "number" || count <= 0) {
    return '<p class="muted small">No sessions recorded yet. This agent is registered but hasn\'t published activity.</p>';
  }
  let body = sectionTitleMarkup("Recent sessions");
  const activity = listOf(agent.recent_activity);
  if (activity.length === 0) body += '<p class="muted small">No detail recorded.</p>';
  for (const a of activity) {
    const cls = visClass(a.visibility);
    const badge =
      '<span class="vis-badge' + (cls ? " " + cls : "") + '">' + esc(firstText(a.visibility, "team")) + "</span>";
    const focus = listOf(a.project_focus);
    const actions = listOf(a.key_actions);
    const lines =
      (focus.length > 0 ? '<div class="sess-focus">' + esc(focus.join(", ")) + "</div>" : "") +
      (actions.length > 0
        ? '<ul class="sess-actions">' + actions.map((k) => "<li>" + esc(k) + "</li>").join("") + "</ul>"
        : "");
    body += sessMarkup(firstText(a.date, "–"), badge, lines);
  }
  return body;
}

/**
 * @param {Agent} agent
 * @param {"local"|"federated"} forScope
 * @param {Date} [now]
 * @returns {string} the report inside `detail-body`
 */
function detailMarkup(agent, forScope, now = new Date()) {
  const brand = agentBrand(agent.id);
  if (nonEmpty(agent.parse_error)) {
    return (
      detailHeadMarkup(brand, "manifest error") +
      '<div class="detail-error" style="margin-top:12px">⚠ Could not parse this agent\'s memory:<br>' +
      esc(agent.parse_error) + "</div>"
    );
  }
  let body = detailHeadMarkup(brand, detailTypeLine(agent, forScope)) + detailStatsMarkup(agent, now);
  if (nonEmpty(agent.role_narrative)) body += '<div class="detail-role">' + esc(agent.role_narrative) + "</div>";
  return body + liveSessionsMarkup(agent) + recentThreadsMarkup(agent, now) + recentSessionsMarkup(agent);
}

/**
 * The brand's name when the page has a mark for it; else the roster's own label, which reads
 * better than an id slug for agents a peer brings.
 * @param {RosterAgent} agent
 * @param {Brand} brand
 * @returns {string}
 */
function rosterDisplayName(agent, brand) {
  if (brand.d) return brand.name;
  if (typeof agent.label === "string" && agent.label.trim() !== "") return agent.label.trim();
  return brand.name;
}

/**
 * @param {RosterAgent} agent
 * @returns {string} one `roster-row`
 */
function rosterRowMarkup(agent) {
  const brand = agentBrand(agent.id);
  const name = rosterDisplayName(agent, brand);
  const parts = [];
  if (agent.detected !== true) parts.push("not detected on this machine");
  const purge = agent.enabled === false && agent.manifest === true;
  if (purge) parts.push("past summary stays visible until purged");
  const title = purge
    ? ' title="' +
      esc(
        "This agent's earlier manifest is still in your agent-library. Remove it with: quorvel agents disable " +
          (agent.id ?? "") + " --purge",
      ) + '"'
    : "";
  return (
    '<label class="roster-row"' + title + ">" +
    '<input type="checkbox" class="roster-check"' + (agent.enabled !== false ? " checked" : "") +
    ' aria-label="' + esc("Federate " + name) + '">' +
    '<span class="roster-text"><span class="roster-name">' + brandLogo(brand, "roster-logo") +
    "<span>" + esc(name) + "</span></span>" +
    (parts.length > 0 ? '<span class="roster-sub muted small">' + esc(parts.join(SEP)) + "</span>" : "") +
    "</span></label>"
  );
}
