// The editor's document schema: a flat sequence of note blocks, each carrying
// its block id, its parent's id (nesting shows as indentation) and the
// version the service last stored. Paste and drop go through the parse rules
// below, so whatever HTML arrives is reduced to these blocks and marks; block
// ids are never read from HTML (a pasted block always gets a fresh id).
import { Schema } from "prosemirror-model";

export const KINDS = ["PARAGRAPH", "HEADING", "BULLET", "NUMBERED", "CHECKBOX", "QUOTE", "IMAGE"];

const UNSAFE_PERCENT = /%(?:0[0-9a-f]|1[0-9a-f]|7f)/i;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;
// A registered name: unreserved characters, sub-delimiters, percent escapes
// and any non-ASCII letter of an international name.
const REGISTERED_NAME = /^(?:[A-Za-z0-9\-._~!$&'()*+,;=\u0080-\u{10FFFF}]|%[0-9A-Fa-f]{2})+$/u;
const IP_LITERAL = /^\[[0-9A-Fa-f:.]+\]$|^\[v[0-9A-Fa-f]+\.[A-Za-z0-9\-._~!$&'()*+,;=:]+\]$/;

// A link target the note may keep: http or https with a host, no user
// information, no control characters, spaces or backslashes, at most 2,048
// characters. The authority is read as native code reads it (the scheme,
// "//", then up to the first "/", "?" or "#"), and the engine's URL parser
// must accept the whole.
export function isSafeLink(href) {
  if (typeof href !== "string") return false;
  if ([...href].length > 2048) return false;
  if (href.includes("\\")) return false;
  for (const ch of href) {
    const code = ch.codePointAt(0);
    if (code < 0x21 || code === 0x7f) return false;
  }
  if (UNSAFE_PERCENT.test(href)) return false;
  const scheme = SCHEME.exec(href);
  if (!scheme || !["http", "https"].includes(scheme[1].toLowerCase())) return false;
  const rest = href.slice(scheme[0].length);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  if (authority.includes("@")) return false;
  let host = authority;
  let port = "";
  if (authority.startsWith("[")) {
    const close = authority.indexOf("]");
    if (close < 0) return false;
    host = authority.slice(0, close + 1);
    const after = authority.slice(close + 1);
    if (after && !after.startsWith(":")) return false;
    port = after.slice(1);
    if (!IP_LITERAL.test(host)) return false;
  } else {
    const colon = authority.lastIndexOf(":");
    if (colon >= 0) {
      host = authority.slice(0, colon);
      port = authority.slice(colon + 1);
    }
    if (!host || !REGISTERED_NAME.test(host)) return false;
  }
  if (!/^[0-9]*$/.test(port)) return false;
  let url;
  try {
    url = new URL(href);
  } catch {
    return false;
  }
  return Boolean(url.hostname) && !url.username && !url.password;
}

const blockAttrs = {
  id: { default: null },
  parentId: { default: null },
  version: { default: 0 },
};

function kindOfOwnBlock(dom) {
  return dom.getAttribute("data-kind");
}

// Our own copied blocks carry their kind; the attributes read from them are
// range-checked like everything else that comes from a clipboard.
function ownBlockRule(kind, extra) {
  return {
    tag: `div[data-kind="${kind}"]`,
    priority: 60,
    getAttrs: (dom) => (kindOfOwnBlock(dom) === kind ? { ...(extra ? extra(dom) : {}) } : false),
  };
}

function blockDOM(node, kind, extra = {}) {
  return ["div", { class: `block block-${kind.toLowerCase()}`, "data-kind": kind, ...extra }, 0];
}

const nodes = {
  doc: { content: "block+" },
  paragraph: {
    group: "block",
    content: "inline*",
    attrs: blockAttrs,
    parseDOM: [ownBlockRule("PARAGRAPH"), { tag: "p" }, { tag: "div", priority: 10 }],
    toDOM: (node) => blockDOM(node, "PARAGRAPH"),
  },
  heading: {
    group: "block",
    content: "inline*",
    defining: true,
    attrs: { ...blockAttrs, level: { default: 1 } },
    parseDOM: [
      ownBlockRule("HEADING", (dom) => {
        const level = Number(dom.getAttribute("data-level"));
        return { level: level >= 1 && level <= 3 ? level : 1 };
      }),
      { tag: "h1", attrs: { level: 1 } },
      { tag: "h2", attrs: { level: 2 } },
      { tag: "h3", attrs: { level: 3 } },
      { tag: "h4", attrs: { level: 3 } },
      { tag: "h5", attrs: { level: 3 } },
      { tag: "h6", attrs: { level: 3 } },
    ],
    toDOM: (node) => blockDOM(node, "HEADING", { "data-level": String(node.attrs.level) }),
  },
  bullet: {
    group: "block",
    content: "inline*",
    attrs: blockAttrs,
    parseDOM: [ownBlockRule("BULLET"), { tag: "ul > li" }, { tag: "li", priority: 40 }],
    toDOM: (node) => blockDOM(node, "BULLET"),
  },
  numbered: {
    group: "block",
    content: "inline*",
    attrs: blockAttrs,
    parseDOM: [ownBlockRule("NUMBERED"), { tag: "ol > li", priority: 55 }],
    toDOM: (node) => blockDOM(node, "NUMBERED"),
  },
  checkbox: {
    group: "block",
    content: "inline*",
    attrs: { ...blockAttrs, checked: { default: false } },
    parseDOM: [
      ownBlockRule("CHECKBOX", (dom) => ({ checked: dom.getAttribute("data-checked") === "true" })),
    ],
    toDOM: (node) => [
      "div",
      {
        class: "block block-checkbox",
        "data-kind": "CHECKBOX",
        "data-checked": node.attrs.checked ? "true" : "false",
      },
      ["span", { class: "check-box", contenteditable: "false", "aria-hidden": "true" }],
      ["span", { class: "check-text" }, 0],
    ],
  },
  quote: {
    group: "block",
    content: "inline*",
    attrs: blockAttrs,
    parseDOM: [ownBlockRule("QUOTE"), { tag: "blockquote", priority: 55 }],
    toDOM: (node) => blockDOM(node, "QUOTE"),
  },
  // An image block shows a placeholder until images are drawn; it can only
  // come from the note itself, never from a paste.
  image: {
    group: "block",
    atom: true,
    selectable: true,
    attrs: { ...blockAttrs, attachment: { default: null } },
    toDOM: () => [
      "div",
      { class: "block block-image", "data-kind": "IMAGE", contenteditable: "false" },
    ],
  },
  text: { group: "inline" },
  hard_break: {
    inline: true,
    group: "inline",
    selectable: false,
    parseDOM: [{ tag: "br" }],
    toDOM: () => ["br"],
  },
};

const marks = {
  bold: {
    parseDOM: [
      { tag: "strong" },
      { tag: "b", getAttrs: (dom) => dom.style.fontWeight !== "normal" && null },
      {
        style: "font-weight",
        getAttrs: (value) => /^(bold(er)?|[6-9]\d\d)$/.test(value) && null,
      },
    ],
    toDOM: () => ["strong", 0],
  },
  italic: {
    parseDOM: [{ tag: "i" }, { tag: "em" }, { style: "font-style=italic" }],
    toDOM: () => ["em", 0],
  },
  underline: {
    parseDOM: [{ tag: "u" }, { style: "text-decoration=underline" }],
    toDOM: () => ["u", 0],
  },
  strikethrough: {
    parseDOM: [{ tag: "s" }, { tag: "del" }, { tag: "strike" }, { style: "text-decoration=line-through" }],
    toDOM: () => ["s", 0],
  },
  link: {
    attrs: { href: {} },
    inclusive: false,
    parseDOM: [
      {
        tag: "a[href]",
        getAttrs: (dom) => {
          const href = dom.getAttribute("href");
          return isSafeLink(href) ? { href } : false;
        },
      },
    ],
    toDOM: (mark) => ["a", { href: mark.attrs.href, rel: "noreferrer noopener" }, 0],
  },
};

export const schema = new Schema({ nodes, marks });

export const NODE_OF_KIND = {
  PARAGRAPH: schema.nodes.paragraph,
  HEADING: schema.nodes.heading,
  BULLET: schema.nodes.bullet,
  NUMBERED: schema.nodes.numbered,
  CHECKBOX: schema.nodes.checkbox,
  QUOTE: schema.nodes.quote,
  IMAGE: schema.nodes.image,
};

export const KIND_OF_NODE = new Map(Object.entries(NODE_OF_KIND).map(([kind, type]) => [type, kind]));

export const MARK_OF_NAME = {
  BOLD: schema.marks.bold,
  ITALIC: schema.marks.italic,
  UNDERLINE: schema.marks.underline,
  STRIKETHROUGH: schema.marks.strikethrough,
  LINK: schema.marks.link,
};

// The order marks are written in: fixed, so equal text compares equal.
export const MARK_NAMES = ["BOLD", "ITALIC", "UNDERLINE", "STRIKETHROUGH", "LINK"];
