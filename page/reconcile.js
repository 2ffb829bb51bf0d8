// @ts-check
// The agent list's reconciler: the list is made to show a sequence of pieces, and every element
// whose markup did not change stays (with its handlers, unfolded state and focus); one whose
// texts or attributes alone changed is updated in place. Focus follows the agent an item shows.
"use strict";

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
 * @param {HTMLElement} list
 * @param {ListPiece[]} pieces
 */
function reconcileAgentList(list, pieces) {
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
    if (piece.identity !== undefined) itemIdentities.set(node, piece.identity);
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
