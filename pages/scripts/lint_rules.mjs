// Rules the page's sources must keep: texts reach the document only as text
// nodes, nothing is evaluated from strings, and the page runs on no clock.

export const SOURCE_RULES = [
  { pattern: /\.\s*innerHTML\b|\[\s*["'`]innerHTML["'`]\s*\]/, message: "innerHTML parses markup; build nodes with el()" },
  { pattern: /\.\s*outerHTML\b|\[\s*["'`]outerHTML["'`]\s*\]/, message: "outerHTML parses markup" },
  { pattern: /\binsertAdjacentHTML\b/, message: "insertAdjacentHTML parses markup" },
  { pattern: /\bcreateContextualFragment\b/, message: "createContextualFragment parses markup" },
  { pattern: /\bDOMParser\b/, message: "DOMParser parses markup" },
  { pattern: /\b(?:setHTMLUnsafe|parseHTMLUnsafe|setHTML)\b/, message: "HTML parsing APIs are not allowed" },
  { pattern: /\bdocument\s*\.\s*write(?:ln)?\b/, message: "document.write parses markup" },
  { pattern: /\bsrcdoc\b/, message: "srcdoc parses markup" },
  { pattern: /\beval\s*\(/, message: "eval is refused by the page's policy" },
  { pattern: /\bnew\s+Function\b|\bFunction\s*\(/, message: "Function() is refused by the page's policy" },
  { pattern: /\b(?:setTimeout|setInterval|requestAnimationFrame|requestIdleCallback)\b/, message: "the pages have no timers" },
  { pattern: /setAttribute\(\s*["'`](?:style|on\w+)["'`]/, message: "inline styles and handlers need 'unsafe-inline'" },
  { pattern: /\.\s*cssText\b/, message: "styles belong in the stylesheet" },
  { pattern: /\bjavascript:/i, message: "javascript: URLs are not allowed" },
];

/** Blanks out comments (keeping line breaks) so rules see only code and strings. */
export function stripComments(source) {
  let out = "";
  let i = 0;
  let quote = null;
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (quote !== null) {
      out += c;
      if (c === "\\") {
        out += next ?? "";
        i += 2;
        continue;
      }
      if (c === quote) quote = null;
      i += 1;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      quote = c;
      out += c;
      i += 1;
      continue;
    }
    if (c === "/" && next === "/") {
      while (i < source.length && source[i] !== "\n") i += 1;
      continue;
    }
    if (c === "/" && next === "*") {
      i += 2;
      while (i < source.length && !(source[i] === "*" && source[i + 1] === "/")) {
        out += source[i] === "\n" ? "\n" : " ";
        i += 1;
      }
      i += 2;
      continue;
    }
    out += c;
    i += 1;
  }
  return out;
}

/** Problems of one source file, as { line, message }. */
export function checkSource(source) {
  const problems = [];
  stripComments(source)
    .split("\n")
    .forEach((text, index) => {
      for (const rule of SOURCE_RULES) {
        if (rule.pattern.test(text)) problems.push({ line: index + 1, message: rule.message });
      }
    });
  return problems;
}

/** Problems of the document: one inline script (the theme boot), no inline styles or handlers. */
export function checkDocument(html) {
  const problems = [];
  const inline = [...html.matchAll(/<script\b([^>]*)>/gi)].filter((match) => !/\bsrc\s*=/i.test(match[1]));
  if (inline.length !== 1) problems.push({ line: 1, message: `expected one inline script, found ${inline.length}` });
  html.split("\n").forEach((text, index) => {
    if (/<style\b/i.test(text)) problems.push({ line: index + 1, message: "inline <style> needs 'unsafe-inline'" });
    if (/\sstyle\s*=/i.test(text)) problems.push({ line: index + 1, message: "style attributes need 'unsafe-inline'" });
    if (/\son[a-z]+\s*=/i.test(text)) problems.push({ line: index + 1, message: "inline handlers need 'unsafe-inline'" });
  });
  return problems;
}
