import { describe, expect, test } from "vitest";
// @ts-expect-error: a plain script without types
import { checkDocument, checkSource } from "../../scripts/lint_rules.mjs";

describe("lint rules", () => {
  test.each([
    "node.innerHTML = text;",
    'node["innerHTML"] = text;',
    "node.outerHTML = text;",
    'node.insertAdjacentHTML("beforeend", text);',
    "range.createContextualFragment(text);",
    "new DOMParser().parseFromString(text, 'text/html');",
    "document.write(text);",
    "frame.srcdoc = text;",
    "eval(text);",
    "new Function(text)();",
    "setTimeout(refresh, 1000);",
    "setInterval(poll, 1000);",
    'node.setAttribute("style", "color: red");',
    'node.setAttribute("onclick", "go()");',
    "node.style.cssText = 'color: red';",
  ])("flags %s", (line) => {
    expect(checkSource(`const a = 1;\n${line}\n`)).toEqual([expect.objectContaining({ line: 2 })]);
  });

  test.each([
    "node.textContent = text;",
    "// innerHTML would parse markup\nnode.append(text);",
    "/* never setTimeout */ node.replaceChildren(view);",
    "const inner = 'x'; node.append(inner);",
  ])("lets %s through", (source) => {
    expect(checkSource(source)).toEqual([]);
  });

  test("the document may hold one inline script and no inline styles or handlers", () => {
    const good = "<head><script>boot()</script><script type=module src=/a.js></script></head>";
    expect(checkDocument(good)).toEqual([]);
    expect(checkDocument(`${good}<script>more()</script>`)).toHaveLength(1);
    expect(checkDocument('<script>boot()</script><div style="color:red"></div>')).toHaveLength(1);
    expect(checkDocument('<script>boot()</script><body onload="go()">')).toHaveLength(1);
  });
});
