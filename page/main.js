// @ts-check
// The window page: one classic script. Constants and state, then pure functions (data in, text or
// markup out), then the DOM layer, then the bridge and the wiring. Every value inserted as markup
// passes through `esc`.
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
 * @typedef {{name: string, d: string|null, hex: string|null, fr: string|null}} Brand
 * @typedef {{invoke: (cmd: string, args?: object) => Promise<any>,
 *   listen: (event: string, handler: (e: {event: string, payload: any}) => void) => void}} Bridge
 */

// ---- Constants and state -------------------------------------------------------------------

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
const AUTO_REFRESH_MS = 30000;
const UPDATED_TICK_MS = 5000;
const MARKER = "\n\nTechnical details: ";
const FRESHNESS_DAYS = 7;
// What the pulse and machine dots say by colour, for assistive technology.
/** @type {Record<string, string>} */
const PULSE_WORDS = { fresh: "fresh", idle: "no sessions yet", stale: "stale", err: "manifest error" };
const DAY_MS = 86400000;
const SEP = " · ";
const READ_CONTROLS = ["refresh-btn", "scope-local", "scope-federated"];

// Marks are single paths on a 24 × 24 grid. Provenance (simple-icons, CC0; each brand's own
// guidelines apply): claude-code = simple-icons 16.37.0 "claudecode"; codex = simple-icons 9.21.0
// "openai" (removed from later releases); copilot = 16.37.0 "githubcopilot"; cursor = 16.37.0
// "cursor"; cascade = 16.37.0 "windsurf" (Cascade is Windsurf's agent; no Devin mark is published).
// hermes and improve are drawn here: simple-icons' "hermes" is a parcel company.
/** @type {Record<string, {name: string, d: string, fr?: string}>} */
const AGENT_BRANDING = {
  "claude-code": {
    name: "Claude Code",
    d: "M21 10.5h3v3h-3v3h-1.5v3H18v-3h-1.5v3H15v-3H9v3H7.5v-3H6v3H4.5v-3H3v-3H0v-3h3v-6h18Zm-15 0h1.5v-3H6Zm10.5 0H18v-3h-1.5z",
  },
  codex: {
    name: "Codex",
    d: "M22.2819 9.8211a5.9847 5.9847 0 0 0-.5157-4.9108 6.0462 6.0462 0 0 0-6.5098-2.9A6.0651 6.0651 0 0 0 4.9807 4.1818a5.9847 5.9847 0 0 0-3.9977 2.9 6.0462 6.0462 0 0 0 .7427 7.0966 5.98 5.98 0 0 0 .511 4.9107 6.051 6.051 0 0 0 6.5146 2.9001A5.9847 5.9847 0 0 0 13.2599 24a6.0557 6.0557 0 0 0 5.7718-4.2058 5.9894 5.9894 0 0 0 3.9977-2.9001 6.0557 6.0557 0 0 0-.7475-7.0729zm-9.022 12.6081a4.4755 4.4755 0 0 1-2.8764-1.0408l.1419-.0804 4.7783-2.7582a.7948.7948 0 0 0 .3927-.6813v-6.7369l2.02 1.1686a.071.071 0 0 1 .038.052v5.5826a4.504 4.504 0 0 1-4.4945 4.4944zm-9.6607-4.1254a4.4708 4.4708 0 0 1-.5346-3.0137l.142.0852 4.783 2.7582a.7712.7712 0 0 0 .7806 0l5.8428-3.3685v2.3324a.0804.0804 0 0 1-.0332.0615L9.74 19.9502a4.4992 4.4992 0 0 1-6.1408-1.6464zM2.3408 7.8956a4.485 4.485 0 0 1 2.3655-1.9728V11.6a.7664.7664 0 0 0 .3879.6765l5.8144 3.3543-2.0201 1.1685a.0757.0757 0 0 1-.071 0l-4.8303-2.7865A4.504 4.504 0 0 1 2.3408 7.872zm16.5963 3.8558L13.1038 8.364 15.1192 7.2a.0757.0757 0 0 1 .071 0l4.8303 2.7913a4.4944 4.4944 0 0 1-.6765 8.1042v-5.6772a.79.79 0 0 0-.407-.667zm2.0107-3.0231l-.142-.0852-4.7735-2.7818a.7759.7759 0 0 0-.7854 0L9.409 9.2297V6.8974a.0662.0662 0 0 1 .0284-.0615l4.8303-2.7866a4.4992 4.4992 0 0 1 6.6802 4.66zM8.3065 12.863l-2.02-1.1638a.0804.0804 0 0 1-.038-.0567V6.0742a4.4992 4.4992 0 0 1 7.3757-3.4537l-.142.0805L8.704 5.459a.7948.7948 0 0 0-.3927.6813zm1.0976-2.3654l2.602-1.4998 2.6069 1.4998v2.9994l-2.5974 1.4997-2.6067-1.4997Z",
  },
  copilot: {
    name: "GitHub Copilot",
    d: "M23.922 16.997C23.061 18.492 18.063 22.02 12 22.02 5.937 22.02.939 18.492.078 16.997A.641.641 0 0 1 0 16.741v-2.869a.883.883 0 0 1 .053-.22c.372-.935 1.347-2.292 2.605-2.656.167-.429.414-1.055.644-1.517a10.098 10.098 0 0 1-.052-1.086c0-1.331.282-2.499 1.132-3.368.397-.406.89-.717 1.474-.952C7.255 2.937 9.248 1.98 11.978 1.98c2.731 0 4.767.957 6.166 2.093.584.235 1.077.546 1.474.952.85.869 1.132 2.037 1.132 3.368 0 .368-.014.733-.052 1.086.23.462.477 1.088.644 1.517 1.258.364 2.233 1.721 2.605 2.656a.841.841 0 0 1 .053.22v2.869a.641.641 0 0 1-.078.256Zm-11.75-5.992h-.344a4.359 4.359 0 0 1-.355.508c-.77.947-1.918 1.492-3.508 1.492-1.725 0-2.989-.359-3.782-1.259a2.137 2.137 0 0 1-.085-.104L4 11.746v6.585c1.435.779 4.514 2.179 8 2.179 3.486 0 6.565-1.4 8-2.179v-6.585l-.098-.104s-.033.045-.085.104c-.793.9-2.057 1.259-3.782 1.259-1.59 0-2.738-.545-3.508-1.492a4.359 4.359 0 0 1-.355-.508Zm2.328 3.25c.549 0 1 .451 1 1v2c0 .549-.451 1-1 1-.549 0-1-.451-1-1v-2c0-.549.451-1 1-1Zm-5 0c.549 0 1 .451 1 1v2c0 .549-.451 1-1 1-.549 0-1-.451-1-1v-2c0-.549.451-1 1-1Zm3.313-6.185c.136 1.057.403 1.913.878 2.497.442.544 1.134.938 2.344.938 1.573 0 2.292-.337 2.657-.751.384-.435.558-1.15.558-2.361 0-1.14-.243-1.847-.705-2.319-.477-.488-1.319-.862-2.824-1.025-1.487-.161-2.192.138-2.533.529-.269.307-.437.808-.438 1.578v.021c0 .265.021.562.063.893Zm-1.626 0c.042-.331.063-.628.063-.894v-.02c-.001-.77-.169-1.271-.438-1.578-.341-.391-1.046-.69-2.533-.529-1.505.163-2.347.537-2.824 1.025-.462.472-.705 1.179-.705 2.319 0 1.211.175 1.926.558 2.361.365.414 1.084.751 2.657.751 1.21 0 1.902-.394 2.344-.938.475-.584.742-1.44.878-2.497Z",
  },
  cursor: {
    name: "Cursor",
    d: "M11.503.131 1.891 5.678a.84.84 0 0 0-.42.726v11.188c0 .3.162.575.42.724l9.609 5.55a1 1 0 0 0 .998 0l9.61-5.55a.84.84 0 0 0 .42-.724V6.404a.84.84 0 0 0-.42-.726L12.497.131a1.01 1.01 0 0 0-.996 0M2.657 6.338h18.55c.263 0 .43.287.297.515L12.23 22.918c-.062.107-.229.064-.229-.06V12.335a.59.59 0 0 0-.295-.51l-9.11-5.257c-.109-.063-.064-.23.061-.23",
  },
  cascade: {
    name: "Devin",
    d: "M23.55 5.067c-1.2038-.002-2.1806.973-2.1806 2.1765v4.8676c0 .972-.8035 1.7594-1.7597 1.7594-.568 0-1.1352-.286-1.4718-.7659l-4.9713-7.1003c-.4125-.5896-1.0837-.941-1.8103-.941-1.1334 0-2.1533.9635-2.1533 2.153v4.8957c0 .972-.7969 1.7594-1.7596 1.7594-.57 0-1.1363-.286-1.4728-.7658L.4076 5.1598C.2822 4.9798 0 5.0688 0 5.2882v4.2452c0 .2147.0656.4228.1884.599l5.4748 7.8183c.3234.462.8006.8052 1.3509.9298 1.3771.313 2.6446-.747 2.6446-2.0977v-4.893c0-.972.7875-1.7593 1.7596-1.7593h.003a1.798 1.798 0 0 1 1.4718.7658l4.9723 7.0994c.4135.5905 1.05.941 1.8093.941 1.1587 0 2.1515-.9645 2.1515-2.153v-4.8948c0-.972.7875-1.7594 1.7596-1.7594h.194a.22.22 0 0 0 .2204-.2202v-4.622a.22.22 0 0 0-.2203-.2203Z",
    fr: "evenodd",
  },
  hermes: {
    name: "Hermes",
    d: "M12 1a11 11 0 1 0 0 22 11 11 0 1 0 0-22Zm0 2.4a8.6 8.6 0 1 0 0 17.2 8.6 8.6 0 1 0 0-17.2ZM7.6 7h2.5v3.8h3.8V7h2.5v10h-2.5v-3.8h-3.8V17H7.6Z",
    fr: "evenodd",
  },
  improve: {
    name: "Quorvel Improve",
    d: "M16 14A7 7 0 1 1 2 14 7 7 0 1 1 16 14ZM12.4 14A3.4 3.4 0 1 0 5.6 14 3.4 3.4 0 1 0 12.4 14ZM12.5 22V8h-3l4.75-6L19 8h-3v14a1.75 1.75 0 0 1-3.5 0Z",
  },
};

/** @type {Record<string, string>} */
const AGENT_HEX = { "claude-code": "#D97757", improve: "#C17C74", cascade: "#3969CA" };

/** @type {Record<string, {brand: string, name: string}>} */
const AGENT_ALIASES = {
  "copilot-cli": { brand: "copilot", name: "GitHub Copilot · CLI" },
  "copilot-vscode": { brand: "copilot", name: "GitHub Copilot · VS Code" },
  "claude-desktop-code": { brand: "claude-code", name: "Claude Desktop · Code" },
  "claude-desktop-cowork": { brand: "claude-code", name: "Claude Desktop · Cowork" },
  "claude-desktop-chat": { brand: "claude-code", name: "Claude Desktop · Chat" },
  fable: { brand: "claude-code", name: "Fable" },
};
const AUTOMATIONS_SUFFIX = "-automations";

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
/** @type {Set<string>} */
const expandedLive = new Set();
let sessionListSeq = 0;
/** @type {WeakMap<Element, string>} agent id of each roster checkbox */
const rosterBoxIds = new WeakMap();
/** @type {string|null} agent id whose checkbox had focus when its change was sent */
let rosterFocusAfterChange = null;
/** @type {string|null} the markup in `detail-body`, so an unchanged refresh leaves it be */
let detailShown = null;

// ---- Pure functions ------------------------------------------------------------------------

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
 * @param {string|null|undefined} id
 * @returns {Brand}
 */
function agentBrand(id) {
  const raw = id ?? "";
  const automations = raw.endsWith(AUTOMATIONS_SUFFIX);
  const base = automations ? raw.slice(0, -AUTOMATIONS_SUFFIX.length) : raw;
  const alias = Object.hasOwn(AGENT_ALIASES, base) ? AGENT_ALIASES[base] : null;
  const key = alias ? alias.brand : base;
  const entry = Object.hasOwn(AGENT_BRANDING, key) ? AGENT_BRANDING[key] : null;
  if (!entry) return { name: raw || "agent", d: null, hex: null, fr: null };
  const name = (alias ? alias.name : entry.name) + (automations ? " · Automations" : "");
  const hex = Object.hasOwn(AGENT_HEX, key) ? AGENT_HEX[key] : null;
  return { name, d: entry.d, hex, fr: entry.fr ?? null };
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
 * @param {Agent} agent
 * @param {"local"|"federated"} forScope
 * @param {Date} [now]
 * @returns {string} the report inside `detail-body`
 */
function detailMarkup(agent, forScope, now = new Date()) {
  const brand = agentBrand(agent.id);
  /** @param {string} typeLine markup */
  const head = (typeLine) =>
    '<div class="detail-head">' + brandLogo(brand, "agent-logo--detail") +
    '<div><div class="detail-id">' + esc(brand.name) + '</div><div class="detail-type">' + typeLine +
    "</div></div></div>";

  if (nonEmpty(agent.parse_error)) {
    return (
      head("manifest error") +
      '<div class="detail-error" style="margin-top:12px">⚠ Could not parse this agent\'s memory:<br>' +
      esc(agent.parse_error) + "</div>"
    );
  }

  let typeLine = esc(firstText(agent.type, "agent"));
  if (nonEmpty(agent.instance)) typeLine += esc(SEP + agent.instance);
  if (forScope === "federated" && nonEmpty(agent.source)) {
    typeLine += esc(SEP) + '<span class="src-tag">' + esc(agent.source) + "</span>";
  }

  const live = liveCountOf(agent);
  const dash = (/** @type {unknown} */ v) => (typeof v === "number" ? String(v) : "–");
  let stats = statMarkup(humanize(agent.last_updated, now), "last touched");
  if (live > 0) stats += statMarkup(String(live), "live now");
  stats += statMarkup(dash(agent.session_count), "sessions");
  stats += statMarkup(dash(agent.capability_count), "capabilities");

  let body = head(typeLine) + '<div class="detail-stats">' + stats + "</div>";
  if (nonEmpty(agent.role_narrative)) body += '<div class="detail-role">' + esc(agent.role_narrative) + "</div>";

  const liveSessions = listOf(agent.live_sessions);
  if (liveSessions.length > 0) {
    body += sectionTitleMarkup("Live sessions");
    for (const s of liveSessions) {
      const meta = liveSessionMeta(s);
      body += sessMarkup(
        sessionLabel(s),
        '<span class="live-badge"><span class="live-dot" aria-hidden="true"></span>live</span>',
        meta ? '<div class="sess-focus">' + esc(meta) + "</div>" : "",
      );
    }
  }

  const threads = listOf(agent.recent_threads);
  if (threads.length > 0) {
    body += sectionTitleMarkup("Recent threads");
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
  }

  const count = agent.session_count;
  if (typeof count === "number" && count > 0) {
    body += sectionTitleMarkup("Recent sessions");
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
  } else {
    body +=
      '<p class="muted small">No sessions recorded yet. This agent is registered but hasn\'t published activity.</p>';
  }
  return body;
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

// ---- DOM layer -----------------------------------------------------------------------------

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function el(id) {
  return /** @type {HTMLElement} */ (document.getElementById(id));
}

/**
 * @param {string} markup
 * @returns {DocumentFragment}
 */
function fragmentOf(markup) {
  const tpl = document.createElement("template");
  tpl.innerHTML = markup;
  return tpl.content;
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

/** @returns {string} a fresh element id for a session list */
function nextSessionListId() {
  sessionListSeq += 1;
  return "live-sessions-" + sessionListSeq;
}

/**
 * One element of the list as it should be: `key` tells whether an element already in the list
 * shows exactly this (its markup with a stand-in for the session list's id, plus what its
 * handlers act on). A new one is made from `markup` (which takes a fresh session list id) and
 * then `wire`d. An agent item also has its `identity`, so that an item of the same agent can be
 * brought up to date in place (`patchInPlace`), and `adopt` tells that item which agent it
 * now shows.
 * @typedef {{key: string, markup: () => string, wire: (item: Element) => void,
 *   identity?: string, adopt?: (item: Element) => void}} ListPiece
 */

/**
 * Which list element is which across renders: its piece key, and for agent items the agent's
 * identity (what focus follows when the item has to be rebuilt).
 * @type {WeakMap<Element, string>}
 */
const pieceKeys = new WeakMap();
/** @type {WeakMap<Element, string>} */
const itemIdentities = new WeakMap();
/** @type {WeakMap<Element, Agent>} the agent an item shows now, for its toggle */
const itemAgents = new WeakMap();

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
      itemIdentities.set(item, identity);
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

/**
 * Where focus is inside the list, told by the agent (and which of its equals) and whether it is
 * on the row or the badge, so it can be put back on the rebuilt item.
 * @param {HTMLElement} list
 * @returns {{identity: string, nth: number, badge: boolean}|null}
 */
function focusSpotIn(list) {
  const active = document.activeElement;
  if (!active || !list.contains(active)) return null;
  const item = active.closest(".agent-item");
  const identity = item ? itemIdentities.get(item) : undefined;
  if (!item || identity === undefined) return null;
  let nth = 0;
  for (const other of list.children) {
    if (other === item) break;
    if (itemIdentities.get(other) === identity) nth += 1;
  }
  return { identity, nth, badge: active.classList.contains("live-badge") };
}

/**
 * @param {HTMLElement} list
 * @param {{identity: string, nth: number, badge: boolean}} spot
 */
function restoreFocusIn(list, spot) {
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  let nth = spot.nth;
  for (const item of list.children) {
    if (itemIdentities.get(item) !== spot.identity || nth-- > 0) continue;
    const target = /** @type {HTMLElement|null} */ (
      (spot.badge && item.querySelector(".live-badge--toggle")) || item.querySelector(".agent-row"));
    target?.focus({ preventScroll: true });
    return;
  }
}

/**
 * Makes the list show `pieces` in order: elements whose key is unchanged stay in place (with
 * their handlers, unfolded state, session list id and focus); the rest are built anew.
 * @param {ListPiece[]} pieces
 */
function reconcileAgentList(pieces) {
  const list = el("agent-list");
  const spot = focusSpotIn(list);
  /** @type {Map<string, Element[]>} */
  const byKey = new Map();
  for (const child of list.children) {
    const key = pieceKeys.get(child);
    if (key === undefined) continue;
    const same = byKey.get(key);
    if (same) same.push(child);
    else byKey.set(key, [child]);
  }
  const next = pieces.map((piece) => byKey.get(piece.key)?.shift() || null);
  patchInPlace(list, pieces, next);
  // Everything new is parsed in one step, in list order.
  const missing = pieces.flatMap((_, i) => (next[i] ? [] : [i]));
  const frag = fragmentOf(missing.map((i) => pieces[i].markup()).join(""));
  [...frag.children].forEach((node, k) => {
    const piece = pieces[missing[k]];
    piece.wire(node);
    pieceKeys.set(node, piece.key);
    next[missing[k]] = node;
  });
  if (missing.length === pieces.length) {
    list.replaceChildren(frag);
  } else {
    const kept = new Set(next);
    for (const child of [...list.children]) if (!kept.has(child)) child.remove();
    let cursor = list.firstElementChild;
    for (const node of /** @type {Element[]} */ (next)) {
      if (node === cursor) cursor = cursor.nextElementSibling;
      else list.insertBefore(node, cursor);
    }
  }
  if (spot) restoreFocusIn(list, spot);
}

/**
 * Brings items whose markup changed up to date without replacing them, when the new markup has
 * the same element tree and differs only in texts and attributes: most refreshes change a
 * touch label, a count or an age, and only those nodes are then styled and laid out again. The
 * elements, their handlers, their session list id and focus stay. Fills `next` for each piece
 * it updates; items whose tree changed are left to be rebuilt.
 * @param {HTMLElement} list
 * @param {ListPiece[]} pieces
 * @param {(Element|null)[]} next
 */
function patchInPlace(list, pieces, next) {
  const used = new Set(next);
  /** @type {Map<string, Element[]>} */
  const spare = new Map();
  for (const child of list.children) {
    const identity = itemIdentities.get(child);
    if (identity === undefined || used.has(child)) continue;
    const same = spare.get(identity);
    if (same) same.push(child);
    else spare.set(identity, [child]);
  }
  if (spare.size === 0) return;
  /** @type {[number, Element][]} */
  const jobs = [];
  pieces.forEach((piece, i) => {
    if (next[i] || piece.identity === undefined) return;
    const old = spare.get(piece.identity)?.shift();
    if (old) jobs.push([i, old]);
  });
  for (const [i, old] of jobs) {
    // Both keys start with the same identity; what follows is the markup the item shows.
    const cut = /** @type {string} */ (pieces[i].identity).length;
    if (!patchItem(old, (pieceKeys.get(old) ?? "").slice(cut), pieces[i].key.slice(cut))) continue;
    pieces[i].adopt?.(old);
    pieceKeys.set(old, pieces[i].key);
    next[i] = old;
  }
}

/** Tags and texts of our markup, in order. */
const MARKUP_TOKENS = /<[^>]*>|[^<]+/g;
/** Attributes of an opening tag: every value in double quotes, escaped by `esc`. */
const TAG_ATTRIBUTES = /\s([^\s="/>]+)="([^"]*)"/g;
/** @type {Record<string, string>} */
const UNESCAPES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&nbsp;": "\u00a0", "&quot;": '"', "&#39;": "'" };

/**
 * @param {string} text as `esc` wrote it
 * @returns {string}
 */
function unescapeMarkup(text) {
  return text.replace(/&(?:amp|lt|gt|nbsp|quot|#39);/g, (m) => UNESCAPES[m]);
}

/**
 * @param {string} tag an opening or closing tag
 * @returns {string}
 */
function tagName(tag) {
  const end = tag.search(/[\s>]/);
  return tag.slice(tag[1] === "/" ? 2 : 1, end);
}

/**
 * Brings an item that shows `was` up to date with `now`, two markups of the item, by changing
 * only the texts and attributes that differ; false, touching nothing, when the two do not make
 * the same element tree. The markups hold the session list's id as the empty text, and the
 * item keeps its own.
 * @param {Element} item
 * @param {string} was
 * @param {string} now
 * @returns {boolean}
 */
function patchItem(item, was, now) {
  const a = was.match(MARKUP_TOKENS) || [], b = now.match(MARKUP_TOKENS) || [];
  if (a.length !== b.length) return false;
  /** @type {number[]} */
  const changed = [];
  for (let i = 0; i < a.length; i++) {
    if (a[i] === b[i]) continue;
    const tags = Number(a[i][0] === "<") + Number(b[i][0] === "<");
    if (tags === 1 || (tags === 2 && (a[i][1] === "/" || tagName(a[i]) !== tagName(b[i])))) return false;
    changed.push(i);
  }
  if (changed.length === 0) return true;
  // The item's nodes in document order match the opening tags and texts, closing tags aside.
  const nodes = nodesInOrder(item);
  let k = 0;
  let n = -1;
  for (let i = 0; i < b.length && k < changed.length; i++) {
    if (!b[i].startsWith("</")) n += 1;
    if (i !== changed[k]) continue;
    k += 1;
    const node = nodes[n];
    if (b[i][0] !== "<") node.nodeValue = unescapeMarkup(b[i]);
    else syncAttributes(/** @type {Element} */ (node), b[i]);
  }
  return true;
}

/**
 * @param {Element} root
 * @returns {Node[]} the root and every node below it, depth first
 */
function nodesInOrder(root) {
  /** @type {Node[]} */
  const out = [];
  /** @type {Node|null} */
  let node = root;
  while (node) {
    out.push(node);
    if (node.firstChild) {
      node = node.firstChild;
      continue;
    }
    while (node && node !== root && !node.nextSibling) node = node.parentNode;
    if (!node || node === root) break;
    node = node.nextSibling;
  }
  return out;
}

/**
 * Gives the element the attributes of `tag`; an empty session list id (`id`, `aria-controls`)
 * stands for the one the element has.
 * @param {Element} element
 * @param {string} tag
 */
function syncAttributes(element, tag) {
  const seen = new Set();
  for (const [, name, raw] of tag.matchAll(TAG_ATTRIBUTES)) {
    seen.add(name);
    if (raw === "" && (name === "id" || name === "aria-controls")) continue;
    const value = unescapeMarkup(raw);
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }
  for (const name of element.getAttributeNames()) if (!seen.has(name)) element.removeAttribute(name);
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
  reconcileAgentList(agents.map((a) => agentPiece(a, now)));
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
  reconcileAgentList(pieces);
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
    list.replaceChildren();
    showRosterError(result && nonEmpty(result.error) ? result.error : "The federation roster could not be read.");
    return;
  }
  showRosterError("");
  const focusId = rosterFocusId(list);
  list.replaceChildren(...listOf(result.report?.agents).map(buildRosterRow));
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

function openSettings() {
  settingsOpen = true;
  showOnly("state-settings");
  el("roster-list").innerHTML = '<p class="muted center">Reading roster…</p>';
  showRosterError("");
  invoke("get_roster", {}).then(renderRoster, (err) => {
    el("roster-list").replaceChildren();
    showRosterError("Internal error reading the roster: " + String(err));
  });
}

function closeSettings() {
  settingsOpen = false;
  if (lastResult) render(lastResult);
  else showOverview();
}

// ---- Bridge and wiring ---------------------------------------------------------------------

/** @type {Bridge} */
const bridge = /** @type {any} */ (window).__QUORVEL__ || {
  invoke: () => Promise.reject(new Error("The page bridge is missing.")),
  listen: () => {},
};
const invoke = bridge.invoke;
const listen = bridge.listen;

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
