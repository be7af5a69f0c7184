import { describe, expect, test } from "vitest";
import { commandButton, focusPrimary, shellCard, showActionError } from "../../src/blocks";
import { el, withCode } from "../../src/dom";
import { settle } from "./helpers";

function deferred() {
  let resolve!: (value?: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function cardWith(...buttons: HTMLButtonElement[]) {
  const card = shellCard({ title: "T", busy: false, actions: buttons });
  document.body.replaceChildren(card);
  return card;
}

describe("el", () => {
  test("skips empty attributes, wires functions, sets true as empty and the rest as text", () => {
    let clicks = 0;
    const button = el(
      "button",
      { id: "b", hidden: false, title: null, "data-x": undefined, disabled: true, tabindex: 0, onClick: () => (clicks += 1) },
      "Go",
      null,
      false,
      undefined,
      1,
    );
    expect(Array.from(button.attributes).map((a) => [a.name, a.value])).toEqual([
      ["id", "b"],
      ["disabled", ""],
      ["tabindex", "0"],
    ]);
    expect(button.textContent).toBe("Go1");
    button.disabled = false;
    button.click();
    expect(clicks).toBe(1);
  });

  test("a text child stays text, markup and all", () => {
    const line = el("p", null, '<img src=x onerror="alert(1)"><b>bold</b>');
    expect(line.childNodes).toHaveLength(1);
    expect(line.firstChild?.nodeType).toBe(Node.TEXT_NODE);
    expect(line.querySelector("img, b")).toBeNull();
    expect(line.textContent).toBe('<img src=x onerror="alert(1)"><b>bold</b>');
  });
});

describe("withCode", () => {
  const shape = (text: string) =>
    withCode(text).map((piece) => (typeof piece === "string" ? piece : `[${piece.tagName}:${piece.textContent}]`));

  test.each([
    ["no code", ["no code"]],
    ["Add the <code>tessellon</code> command", ["Add the ", "[CODE:tessellon]", " command"]],
    ["<code>a</code>, <code>b</code>", ["[CODE:a]", ", ", "[CODE:b]"]],
    ["<code>a</code><code>b</code>", ["[CODE:a]", "[CODE:b]"]],
    ["x <code>unclosed", ["x <code>unclosed"]],
    ["<code><b>not bold</b></code>", ["[CODE:<b>not bold</b>]"]],
  ])("%s", (text, expected) => {
    expect(shape(text)).toEqual(expected);
  });

  test("a code span's inner markup is its text, not elements", () => {
    const [code] = withCode("<code><i>x</i></code>") as HTMLElement[];
    expect(code!.children).toHaveLength(0);
  });
});

describe("commandButton", () => {
  test.each([
    [{}, "shell__button"],
    [{ primary: true }, "shell__button shell__button--primary"],
    [{ link: true, primary: true }, "shell__text-link"],
    [{ className: "notice__later" }, "shell__button notice__later"],
  ])("classes for %o", (options, classes) => {
    const button = commandButton("Go", () => null, options);
    expect(button.className).toBe(classes);
    expect(button.type).toBe("button");
  });

  test("disabled while its command runs, enabled again after", async () => {
    const run = deferred();
    const button = commandButton("Go", () => run.promise);
    cardWith(button);
    button.click();
    await settle();
    expect(button.disabled).toBe(true);
    run.resolve();
    await settle();
    expect(button.disabled).toBe(false);
  });

  test("a click while running does not call the command again", async () => {
    const run = deferred();
    let calls = 0;
    const button = commandButton("Go", () => {
      calls += 1;
      return run.promise;
    });
    cardWith(button);
    button.click();
    button.click();
    await settle();
    expect(calls).toBe(1);
  });

  test("a button replaced while its command runs is not enabled again", async () => {
    const run = deferred();
    const button = commandButton("Go", () => run.promise);
    cardWith(button);
    button.click();
    document.body.replaceChildren();
    run.resolve();
    await settle();
    expect(button.disabled).toBe(true);
  });

  test.each([
    [new Error("The tool is busy."), "The tool is busy."],
    ["plain text", "plain text"],
    [new Error(""), "Something went wrong."],
    [undefined, "Something went wrong."],
  ])("a failure shows under the card: %o", async (error, text) => {
    const button = commandButton("Go", () => Promise.reject(error));
    const card = cardWith(button).querySelector(".shell__card")!;
    button.click();
    await settle();
    const line = card.lastElementChild!;
    expect([line.className, line.getAttribute("role"), line.textContent]).toEqual([
      "shell__error shell__error--action",
      "alert",
      text,
    ]);
    expect(button.disabled).toBe(false);
  });

  test("a second failure replaces the first", async () => {
    let n = 0;
    const button = commandButton("Go", () => Promise.reject(new Error(`fail ${(n += 1)}`)));
    const card = cardWith(button).querySelector(".shell__card")!;
    button.click();
    await settle();
    button.click();
    await settle();
    expect(Array.from(card.querySelectorAll(".shell__error--action")).map((line) => line.textContent)).toEqual([
      "fail 2",
    ]);
  });

  test("outside a card or the settings view a failure shows nothing", () => {
    const button = commandButton("Go", () => null);
    const holder = el("div", { class: "notice" }, button);
    document.body.replaceChildren(holder);
    showActionError(button, new Error("x"));
    expect(holder.querySelector(".shell__error")).toBeNull();
  });
});

describe("shellCard", () => {
  test("layout: title bar strip, busy main, labelled card with mark, title, lede, body, actions", () => {
    const card = shellCard({ title: "Hello", lede: "Lede", busy: true, body: [el("p", { class: "x" }, "b"), null], actions: [commandButton("Go", () => null)] });
    expect(card.className).toBe("shell");
    expect(card.firstElementChild?.className).toBe("shell__titlebar");
    expect(card.firstElementChild?.hasAttribute("data-drag-region")).toBe(true);
    const main = card.querySelector("main.shell__main")!;
    expect(main.getAttribute("aria-busy")).toBe("true");
    const section = main.querySelector("section.shell__card")!;
    expect(section.getAttribute("aria-labelledby")).toBe("page-title");
    expect(Array.from(section.children).map((child) => child.getAttribute("class"))).toEqual([
      "tessellon-mark shell__mark tessellon-mark--animated",
      "shell__title",
      "shell__lede",
      "x",
      "shell__actions",
    ]);
    const mark = section.querySelector("svg")!;
    expect([mark.getAttribute("width"), mark.getAttribute("viewBox"), mark.getAttribute("aria-hidden"), mark.getAttribute("focusable")]).toEqual(["64", "0 0 128 128", "true", "false"]);
    expect(Array.from(mark.children).map((part) => part.getAttribute("class"))).toEqual([0, 1, 2, 3].map((i) => `tessellon-mark__part tessellon-mark__part--${i}`));
  });

  test("no actions row without actions, no lede without a lede", () => {
    const card = shellCard({ title: "Hello", busy: false });
    expect(card.querySelector(".shell__actions")).toBeNull();
    expect(card.querySelector(".shell__lede")).toBeNull();
    expect(card.querySelector("main")?.getAttribute("aria-busy")).toBe("false");
  });
});

describe("focusPrimary", () => {
  test.each([
    ["the enabled marked element", [["A", ""], ["B", "m"], ["C", "m"]], "B"],
    ["skipping a disabled marked one", [["A", ""], ["B", "md"], ["C", "m"]], "C"],
    ["else the first enabled action", [["A", "d"], ["B", ""]], "B"],
    ["else nothing", [["A", "d"]], null],
  ])("%s", (_name, specs, expected) => {
    const outside = el("button", null, "outside");
    const buttons = (specs as string[][]).map(([text, flags]) =>
      el("button", { "data-primary": flags!.includes("m"), disabled: flags!.includes("d") }, text),
    );
    const root = el("div", null, el("div", { class: "shell__actions" }, buttons));
    document.body.replaceChildren(outside, root);
    outside.focus();
    focusPrimary(root);
    expect(document.activeElement?.textContent).toBe(expected ?? "outside");
  });
});
