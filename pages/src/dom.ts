// Building elements from data. Texts always become text nodes: nothing here
// parses markup.

export type AttributeValue = string | number | boolean | null | undefined | ((event: Event) => void);
export type Attributes = Readonly<Record<string, AttributeValue>>;
export type Child = Node | string | number | null | undefined | false | readonly Child[];

function append(parent: Node, child: Child): void {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) {
    for (const item of child as readonly Child[]) append(parent, item);
    return;
  }
  if (typeof child === "string" || typeof child === "number") {
    parent.appendChild(document.createTextNode(String(child)));
    return;
  }
  parent.appendChild(child as Node);
}

export function applyAttributes(element: Element, attributes: Attributes | null | undefined): void {
  if (!attributes) return;
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null || value === undefined || value === false) continue;
    if (typeof value === "function") {
      element.addEventListener(name.replace(/^on/i, "").toLowerCase(), value);
    } else if (value === true) {
      element.setAttribute(name, "");
    } else {
      element.setAttribute(name, String(value));
    }
  }
}

export function appendChildren(parent: Node, children: readonly Child[]): void {
  for (const child of children) append(parent, child);
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes?: Attributes | null,
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  applyAttributes(element, attributes);
  appendChildren(element, children);
  return element;
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function svg(tag: string, attributes?: Attributes | null, ...children: Child[]): SVGElement {
  const element = document.createElementNS(SVG_NS, tag) as SVGElement;
  applyAttributes(element, attributes);
  appendChildren(element, children);
  return element;
}

/**
 * Splits a text at its `<code>…</code>` spans into plain pieces and `code`
 * elements holding the span's inner text. That is the only markup the
 * catalog's texts carry.
 */
export function withCode(text: string): Array<string | HTMLElement> {
  const pieces: Array<string | HTMLElement> = [];
  const pattern = /<code>([\s\S]*?)<\/code>/g;
  let from = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > from) pieces.push(text.slice(from, at));
    pieces.push(el("code", null, match[1] ?? ""));
    from = at + match[0].length;
  }
  if (from < text.length) pieces.push(text.slice(from));
  return pieces;
}

/** Replaces everything inside a parent with one node. */
export function replaceContent(parent: Element, node: Node): void {
  parent.replaceChildren(node);
}
