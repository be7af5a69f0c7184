import { beforeEach, describe, expect, test, vi } from "vitest";
import type { PageState, ThemeName, View } from "../../src/page_state";
import { ShellPage } from "../../src/shell_page";
import { buttonByText, fakeApi, pageState, settingsPage, settle } from "./helpers";

function setup(options: { prefersLight?: boolean } = {}) {
  document.body.replaceChildren();
  const root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
  const fake = fakeApi();
  const stored: ThemeName[] = [];
  const watchers: Array<{ view: HTMLElement; stopped: boolean; report: (height: number) => Promise<unknown> }> = [];
  let light = options.prefersLight ?? false;
  const page = new ShellPage({
    root,
    api: fake.api,
    prefersLight: () => light,
    storeTheme: (theme) => stored.push(theme),
    watchNoticeHeight: (view, report) => {
      const watcher = { view, stopped: false, report };
      watchers.push(watcher);
      return () => {
        watcher.stopped = true;
      };
    },
    now: () => Date.parse("2026-01-10T12:00:00Z"),
    retry: vi.fn(),
  });
  return {
    page,
    root,
    fake,
    stored,
    watchers,
    setLight: (value: boolean) => {
      light = value;
    },
  };
}

const html = () => document.documentElement;
const failedStart: View = { page: "starting", steps: [{ label: "Start", state: "failed" }], error: "boom" };
const runningStart: View = { page: "starting", steps: [{ label: "Start", state: "active" }] };

beforeEach(() => {
  html().removeAttribute("data-page");
  html().removeAttribute("data-platform");
  html().setAttribute("data-ds-theme", "indigo");
});

describe("theme", () => {
  test.each([
    ["paper", false, "paper"],
    ["graphite", true, "graphite"],
    ["dark-indigo", false, "dark-indigo"],
    [null, false, "indigo"],
    [null, true, "paper"],
    ["dark", true, "paper"],
    ["solarized", false, "indigo"],
  ] as const)("theme %s with a light system %s applies and stores %s", (theme, light, applied) => {
    const { page, stored } = setup({ prefersLight: light });
    page.showPageState(pageState({ page: "blank" }, { theme }));
    expect(html().getAttribute("data-ds-theme")).toBe(applied);
    expect(stored).toEqual([applied]);
  });

  test("the root carries the platform and the page", () => {
    const { page } = setup();
    page.showPageState(pageState({ page: "blank" }, { platform: "macos" }));
    expect(html().getAttribute("data-platform")).toBe("macos");
    expect(html().getAttribute("data-page")).toBe("blank");
  });

  test("an appearance change re-renders the last state with the system's theme", () => {
    const { page, setLight, root } = setup();
    page.handleAppearanceChange(); // nothing shown yet: nothing happens
    expect(root.childElementCount).toBe(0);
    page.showPageState(pageState(runningStart));
    expect(html().getAttribute("data-ds-theme")).toBe("indigo");
    setLight(true);
    page.handleAppearanceChange();
    expect(html().getAttribute("data-ds-theme")).toBe("paper");
    // The unchanged status line is not announced again.
    expect(root.querySelector(".shell__status")?.hasAttribute("role")).toBe(false);
  });
});

describe("status-line rule", () => {
  test("the same status twice loses its role the second time", () => {
    const { page, root } = setup();
    page.showPageState(pageState(runningStart));
    expect(root.querySelector(".shell__status")?.getAttribute("role")).toBe("status");
    page.showPageState(pageState(runningStart));
    expect(root.querySelector(".shell__status")?.hasAttribute("role")).toBe(false);
  });

  test("a changed status keeps its role", () => {
    const { page, root } = setup();
    page.showPageState(pageState(runningStart));
    page.showPageState(pageState({ page: "starting", steps: [{ label: "Start", state: "done" }] }));
    expect(root.querySelector(".shell__status")?.getAttribute("role")).toBe("status");
  });

  test("the same text under another shape is announced", () => {
    const { page, root } = setup();
    page.showPageState(pageState({ page: "open-folder", state: "working" }));
    page.showPageState(pageState({ page: "blank" }));
    page.showPageState(pageState({ page: "open-folder", state: "working" }));
    expect(root.querySelector(".shell__status")?.getAttribute("role")).toBe("status");
  });
});

describe("focus", () => {
  test("a new shape focuses the primary button", () => {
    const { page } = setup();
    page.showPageState(pageState(runningStart));
    expect(document.activeElement).toBe(document.body);
    page.showPageState(pageState(failedStart));
    expect(document.activeElement?.textContent).toBe("Try again");
  });

  test("the same shape keeps the focus on the element with the same text", () => {
    const { page, root } = setup();
    const serviceStopped: View = { page: "service-stopped", working: false, errorDetail: "trace" };
    page.showPageState(pageState(serviceStopped));
    buttonByText(root, "Show logs").focus();
    page.showPageState(pageState(serviceStopped));
    expect(document.activeElement?.textContent).toBe("Show logs");
    expect(root.contains(document.activeElement)).toBe(true);
  });

  test("the same shape keeps the focus on the element with the same id", () => {
    const { page, root } = setup();
    const settings = pageState(settingsPage());
    page.showPageState(settings);
    expect(document.activeElement?.id).toBe("auto-download");
    root.querySelector<HTMLSelectElement>("#ui-open")!.focus();
    page.showPageState(settings);
    expect(document.activeElement?.id).toBe("ui-open");
  });

  test.each(["auto-download", "os-notifications", "stop-on-quit", "share-usage"])(
    "ticking %s keeps the settings scrolled where they were, with the box focused",
    (id) => {
      const { page, root } = setup();
      page.showPageState(pageState(settingsPage()));
      const scroller = () => root.firstElementChild as HTMLElement;
      scroller().scrollTop = 190;
      const box = root.querySelector<HTMLInputElement>(`#${id}`)!;
      box.focus();
      box.click();
      // The native side answers the change with the whole view again.
      page.showPageState(pageState(settingsPage({ stopServiceOnQuit: id === "stop-on-quit" })));
      expect(scroller().scrollTop).toBe(190);
      expect(document.activeElement?.id).toBe(id);
      expect(root.querySelector(`#${id}`)).toBe(document.activeElement);
    },
  );

  test("a box that lost the focus by being disabled while its command ran gets it back", () => {
    const { page, root } = setup();
    page.showPageState(pageState(settingsPage()));
    const box = root.querySelector<HTMLInputElement>("#share-usage")!;
    box.focus();
    // The engine moves the focus off a control that becomes disabled.
    box.disabled = true;
    box.blur();
    page.showPageState(pageState(settingsPage({ telemetry: { enabled: false, source: "user" } })));
    expect(document.activeElement?.id).toBe("share-usage");
  });

  test("a box that was left for the document stays unfocused", () => {
    const { page, root } = setup();
    page.showPageState(pageState(settingsPage()));
    root.querySelector<HTMLInputElement>("#stop-on-quit")!.focus();
    (document.activeElement as HTMLElement).blur();
    page.showPageState(pageState(settingsPage()));
    expect(document.activeElement).toBe(document.body);
  });

  test("the restored focus asks the page not to scroll to it", () => {
    const { page, root } = setup();
    page.showPageState(pageState(settingsPage()));
    root.querySelector<HTMLInputElement>("#stop-on-quit")!.focus();
    const focus = vi.spyOn(HTMLElement.prototype, "focus");
    page.showPageState(pageState(settingsPage()));
    expect(focus).toHaveBeenCalledWith({ preventScroll: true });
    focus.mockRestore();
  });

  test("a new shape starts at the top", () => {
    const { page, root } = setup();
    page.showPageState(pageState(settingsPage()));
    (root.firstElementChild as HTMLElement).scrollTop = 120;
    page.showPageState(pageState({ page: "service-stopped", working: false }));
    page.showPageState(pageState(settingsPage()));
    expect((root.firstElementChild as HTMLElement).scrollTop).toBe(0);
  });

  test("the same shape without focus inside leaves the focus alone", () => {
    const { page } = setup();
    const outside = document.createElement("button");
    document.body.append(outside);
    page.showPageState(pageState(failedStart));
    outside.focus();
    page.showPageState(pageState(failedStart));
    expect(document.activeElement).toBe(outside);
  });

  test("the notice never takes the focus", () => {
    const { page } = setup();
    page.showPageState(pageState({ page: "notice", title: "Hi", tone: "info", kind: "note", linkLabel: "Open" }));
    expect(document.activeElement).toBe(document.body);
  });

  test("the waiting card moves no focus and the failure card focuses Try again", () => {
    const { page } = setup();
    page.showWaiting();
    expect(document.activeElement).toBe(document.body);
    page.showFailure(() => undefined);
    expect(document.activeElement?.textContent).toBe("Try again");
  });
});

describe("waiting card", () => {
  test("only the first waiting card plays the entrance", () => {
    const { page, root } = setup();
    page.showWaiting();
    expect(root.querySelector(".tessellon-mark--entering")).not.toBeNull();
    expect(root.querySelector(".shell__status")?.textContent).toBe("Starting…");
    expect(root.querySelector("main")?.getAttribute("aria-busy")).toBe("true");
    page.showWaiting();
    expect(root.querySelector(".tessellon-mark--entering")).toBeNull();
  });
});

describe("notice height watcher", () => {
  test("starts per notice render and stops when the page changes", async () => {
    const { page, watchers, fake } = setup();
    const notice: PageState = pageState({ page: "notice", title: "Hi", tone: "info", kind: "note" });
    page.showPageState(notice);
    page.showPageState(notice);
    expect(watchers.map((watcher) => watcher.stopped)).toEqual([true, false]);
    page.showPageState(pageState({ page: "blank" }));
    expect(watchers.map((watcher) => watcher.stopped)).toEqual([true, true]);
    await watchers[1]!.report(88);
    expect(fake.calls).toEqual([{ command: "fitNotice", args: [88] }]);
  });
});

describe("Escape", () => {
  const escape = new KeyboardEvent("keydown", { key: "Escape" });

  test.each([
    ["agents", { page: "agents", hold: "restart", version: "1.3.0", spaces: [], terminals: 0, working: false, confirmingAll: false } as View, ["closeAgents"]],
    ["settings", settingsPage() as View, []],
  ])("on %s", async (_name, view, commands) => {
    const { page, fake } = setup();
    page.showPageState(pageState(view));
    page.handleKey(escape);
    page.handleKey(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(fake.calls.map((call) => call.command)).toEqual(commands);
  });

  test("before any state nothing happens", () => {
    const { page, fake } = setup();
    page.handleKey(escape);
    expect(fake.calls).toEqual([]);
  });
});
