import { describe, expect, test } from "vitest";
import type { NoticeView } from "../../src/page_state";
import { fakeApi, render, settle } from "./helpers";

function notice(extra: Partial<NoticeView> = {}): NoticeView {
  return { page: "notice", title: "Tessellon updated", tone: "info", kind: "note", ...extra };
}

/** Buttons in document order, with what a reader and a pointer see. */
function buttons(root: HTMLElement) {
  return Array.from(root.querySelectorAll("button")).map((button) => ({
    text: button.textContent,
    label: button.getAttribute("aria-label"),
    primary: button.classList.contains("shell__button--primary"),
  }));
}

describe("notice view", () => {
  test("a plain note: icon, title and a Dismiss ×", () => {
    const root = render(notice());
    expect(root.className).toBe("notice notice--info");
    expect(root.getAttribute("role")).toBe("status");
    expect(root.firstElementChild?.className).toBe("notice__icon");
    expect(root.firstElementChild?.getAttribute("aria-hidden")).toBe("true");
    expect(root.querySelector(".notice__content .notice__title")?.textContent).toBe("Tessellon updated");
    expect(buttons(root)).toEqual([{ text: "×", label: "Dismiss", primary: false }]);
    expect(root.querySelector(".notice__dismiss")?.getAttribute("title")).toBe("Dismiss");
  });

  test("a note with a body and a link", async () => {
    const fake = fakeApi();
    const root = render(notice({ body: "Faster.", linkLabel: "What’s new" }), fake.api);
    expect(root.querySelector(".notice__body")?.textContent).toBe("Faster.");
    expect(buttons(root)).toEqual([
      { text: "What’s new", label: null, primary: true },
      { text: "×", label: "Dismiss", primary: false },
    ]);
    for (const button of root.querySelectorAll("button")) button.click();
    await settle();
    expect(fake.calls.map((call) => call.command)).toEqual(["noticeAction", "dismissNotice"]);
  });

  test("an update with a stage: Later, the action, then × labelled Later", async () => {
    const fake = fakeApi();
    const root = render(notice({ kind: "update", stage: "available", linkLabel: "Download", body: "Now?" }), fake.api);
    expect(root.className).toBe("notice notice--update notice--info");
    expect(buttons(root)).toEqual([
      { text: "Later", label: null, primary: false },
      { text: "Download", label: null, primary: true },
      { text: "×", label: "Later", primary: false },
    ]);
    expect(root.querySelector(".notice__actions .notice__later")).not.toBeNull();
    for (const button of root.querySelectorAll("button")) button.click();
    await settle();
    expect(fake.calls.map((call) => call.command)).toEqual(["dismissNotice", "noticeAction", "dismissNotice"]);
  });

  test.each([
    [0, "0%"],
    [37, "37%"],
    [100, "100%"],
  ])("an update at %s percent shows its progress row", (progress, text) => {
    const root = render(notice({ kind: "update", stage: "available", progress }));
    const bar = root.querySelector<HTMLProgressElement>(".notice__progress-row progress.notice__progress")!;
    expect([bar.value, bar.max, bar.getAttribute("aria-label")]).toEqual([progress, 100, "Downloading update"]);
    expect(root.querySelector(".notice__percent")?.textContent).toBe(text);
    expect(root.querySelector(".notice__percent")?.getAttribute("aria-hidden")).toBe("true");
  });

  test("an update without progress has no progress row", () => {
    expect(render(notice({ kind: "update", stage: "ready" })).querySelector(".notice__progress-row")).toBeNull();
  });

  test("an update while finishing: no Later, no ×, only its action", () => {
    const root = render(notice({ kind: "update", stage: "finish-updating", linkLabel: "Review agents" }));
    expect(buttons(root)).toEqual([{ text: "Review agents", label: null, primary: true }]);
    expect(buttons(render(notice({ kind: "update", stage: "finish-updating" })))).toEqual([]);
  });

  test("an update without a stage keeps its × labelled Dismiss and offers no Later", () => {
    expect(buttons(render(notice({ kind: "update" })))).toEqual([{ text: "×", label: "Dismiss", primary: false }]);
  });

  test("a note in an agents stage is a strip: no body, no dismiss", () => {
    const root = render(notice({ stage: "agents-running", body: "hidden", linkLabel: "Review" }));
    expect(root.className).toBe("notice notice--strip notice--info");
    expect(root.querySelector(".notice__body")).toBeNull();
    expect(Array.from(root.children).map((child) => child.className)).toEqual([
      "notice__icon",
      "notice__title",
      "shell__button shell__button--primary notice__review",
    ]);
  });

  test("the danger tone only changes the classes", () => {
    const info = render(notice({ body: "b", linkLabel: "Go" }));
    const infoShape = Array.from(info.querySelectorAll("*")).map((element) => element.className);
    const danger = render(notice({ body: "b", linkLabel: "Go", tone: "danger" }));
    expect(danger.className).toBe("notice notice--danger");
    expect(Array.from(danger.querySelectorAll("*")).map((element) => element.className)).toEqual(infoShape);
  });

  test("a failed notice command shows nothing", async () => {
    const root = render(notice({ linkLabel: "Go" }), fakeApi({ reject: { noticeAction: new Error("x") } }).api);
    root.querySelector<HTMLButtonElement>(".shell__button--primary")!.click();
    await settle();
    expect(root.querySelector(".shell__error")).toBeNull();
  });
});

describe("texts from the native side stay text", () => {
  test("a notice whose texts hold markup shows the markup as characters", () => {
    const markup = '<img src=x onerror="alert(1)">';
    const root = render(notice({ title: `Hi ${markup}`, body: `<b>${markup}</b>`, linkLabel: "<i>Go</i>" }));
    expect(root.querySelector("img, b, i")).toBeNull();
    expect(root.querySelector(".notice__title")?.textContent).toBe(`Hi ${markup}`);
    expect(root.querySelector(".notice__body")?.textContent).toBe(`<b>${markup}</b>`);
    expect(root.querySelector(".shell__button--primary")?.textContent).toBe("<i>Go</i>");
  });

  test("a folder name with code tags is not split into code", () => {
    const root = render({ page: "open-folder", state: "consent", folderName: "<code>x</code>" });
    expect(root.querySelector("#page-title")?.textContent).toBe("Set up Tessellon in <code>x</code>?");
    expect(root.querySelector("#page-title code")).toBeNull();
  });
});
