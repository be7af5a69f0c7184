import { describe, expect, test } from "vitest";
import type { View } from "../../src/page_state";
import { actionButtons, buttonByText, fakeApi, render, settle, updates } from "./helpers";

// Flags: P primary, A takes the focus (autofocus), D disabled.
type Row = [text: string, flags: string, command: string | null, args?: unknown[]];

interface Case {
  name: string;
  view: View;
  title: string;
  buttons: Row[];
}

const failedSteps = [
  { label: "Find the tool", state: "done" },
  { label: "Start the local service", state: "failed" },
] as const;

const cases: Case[] = [
  { name: "blank", view: { page: "blank" }, title: "Tessellon", buttons: [] },
  {
    name: "welcome",
    view: { page: "welcome" },
    title: "Welcome to Tessellon",
    buttons: [["Get started", "PA", "welcomeContinue", [true]]],
  },
  {
    name: "starting while running",
    view: { page: "starting", steps: [{ label: "Find the tool", state: "active" }], update: updates({ state: "ready", version: "1.3.0" }) },
    title: "Getting Tessellon ready",
    buttons: [],
  },
  {
    name: "starting failed without update",
    view: { page: "starting", steps: [...failedSteps], error: "boom" },
    title: "Tessellon couldn’t start",
    buttons: [["Try again", "PA", "retryBoot"]],
  },
  {
    name: "starting failed with detail and a ready update",
    view: { page: "starting", steps: [...failedSteps], error: "boom", errorDetail: "trace", update: updates({ state: "ready", version: "1.3.0" }) },
    title: "Tessellon couldn’t start",
    buttons: [
      ["Restart to update", "PA", "restartToUpdate"],
      ["Try again", "", "retryBoot"],
      ["See error", "", null],
      ["Copy error", "", "copyText", ["trace"]],
    ],
  },
  {
    name: "starting failed with a failed check",
    view: { page: "starting", steps: [...failedSteps], error: "boom", update: updates({ state: "failed", message: "offline" }) },
    title: "Tessellon couldn’t start",
    buttons: [
      ["Try again", "PA", "retryBoot"],
      ["Check again", "", "checkForUpdates"],
    ],
  },
  {
    name: "starting failed with an available update",
    view: { page: "starting", steps: [...failedSteps], error: "boom", update: updates({ state: "available", version: "1.3.0" }) },
    title: "Tessellon couldn’t start",
    buttons: [
      ["Download update", "PA", "downloadUpdate"],
      ["Try again", "", "retryBoot"],
    ],
  },
  {
    name: "open-folder choose",
    view: { page: "open-folder", state: "choose" },
    title: "Open a folder",
    buttons: [
      ["Open folder…", "PA", "openFolder"],
      ["Skip", "", "skipOpenFolder"],
    ],
  },
  {
    name: "open-folder consent",
    view: { page: "open-folder", state: "consent", folderName: "acme" },
    title: "Set up Tessellon in acme?",
    buttons: [
      ["Set up", "PA", "initFolder"],
      ["Choose another folder", "", "openFolder"],
      ["Skip", "", "skipOpenFolder"],
    ],
  },
  {
    name: "open-folder working",
    view: { page: "open-folder", state: "working" },
    title: "Opening this folder",
    buttons: [],
  },
  {
    name: "open-folder error",
    view: { page: "open-folder", state: "error" },
    title: "That folder couldn’t be opened",
    buttons: [
      ["Choose another folder", "PA", "openFolder"],
      ["Skip", "", "skipOpenFolder"],
    ],
  },
  {
    name: "signing-in waiting",
    view: { page: "signing-in", authorizeUrl: "https://example.test/a" },
    title: "Finish signing in in your browser",
    buttons: [
      ["Cancel", "PA", "cancelSignIn"],
      ["Copy link", "", "copyText", ["https://example.test/a"]],
    ],
  },
  {
    name: "signing-in opening",
    view: { page: "signing-in" },
    title: "Finish signing in in your browser",
    buttons: [
      ["Cancel", "PA", "cancelSignIn"],
      ["Copy link", "D", null],
    ],
  },
  {
    name: "signing-in error",
    view: { page: "signing-in", error: "cancelled" },
    title: "Sign-in didn’t finish",
    buttons: [
      ["Try again", "PA", "signIn"],
      ["Cancel", "", "cancelSignIn"],
    ],
  },
  {
    name: "service-stopped",
    view: { page: "service-stopped", working: false, error: "gone", errorDetail: "trace" },
    title: "The local service stopped",
    buttons: [
      ["Restart", "PA", "restartService"],
      ["See error", "", null],
      ["Copy error", "", "copyText", ["trace"]],
      ["Show logs", "", "showLogs"],
    ],
  },
  {
    name: "service-stopped while restarting",
    view: { page: "service-stopped", working: true, errorDetail: "trace" },
    title: "The local service stopped",
    buttons: [
      ["Restart", "PAD", null],
      ["Show logs", "", "showLogs"],
    ],
  },
  {
    name: "update-required cli",
    view: { page: "update-required", variant: "cli", working: false, error: "offline" },
    title: "Tessellon needs a newer command-line tool",
    buttons: [["Try again", "PA", "updateCli"]],
  },
  {
    name: "update-required cli while working",
    view: { page: "update-required", variant: "cli", working: true, progress: "64%" },
    title: "Tessellon needs a newer command-line tool",
    buttons: [],
  },
  {
    name: "update-required app",
    view: { page: "update-required", variant: "app", working: false },
    title: "Update the app to keep using it",
    buttons: [
      ["Update the app", "PA", "updateApp"],
      ["Download from tessellon.dev", "", "openLink", ["download"]],
    ],
  },
  {
    name: "update-required app while working",
    view: { page: "update-required", variant: "app", working: true },
    title: "Update the app to keep using it",
    buttons: [
      ["Update the app", "PAD", null],
      ["Download from tessellon.dev", "", "openLink", ["download"]],
    ],
  },
  {
    name: "repair with reinstall",
    view: { page: "repair", reason: "missing", canReinstall: true, working: false },
    title: "Tessellon needs repair",
    buttons: [["Reinstall from the app", "PA", "repair"]],
  },
  {
    name: "repair with reinstall and an available update",
    view: { page: "repair", reason: "missing", canReinstall: true, working: false, update: updates({ state: "available", version: "1.3.0" }) },
    title: "Tessellon needs repair",
    buttons: [
      ["Download update", "PA", "downloadUpdate"],
      ["Reinstall from the app", "", "repair"],
    ],
  },
  {
    name: "repair with reinstall while working hides the update block",
    view: { page: "repair", reason: "missing", canReinstall: true, working: true, update: updates({ state: "available", version: "1.3.0" }) },
    title: "Tessellon needs repair",
    buttons: [["Reinstall from the app", "PAD", null]],
  },
  {
    name: "repair without reinstall, updates not configured",
    view: { page: "repair", reason: "damaged", canReinstall: false, working: false, update: updates({ state: "not-configured" }) },
    title: "Tessellon needs repair",
    buttons: [
      ["Download Tessellon", "PA", "openLink", ["download"]],
      ["Try again", "", "retryBoot"],
    ],
  },
  {
    name: "repair without reinstall, check failed",
    view: { page: "repair", reason: "damaged", canReinstall: false, working: false, update: updates({ state: "failed", message: "x" }) },
    title: "Tessellon needs repair",
    buttons: [
      ["Download Tessellon", "PA", "openLink", ["download"]],
      ["Try again", "", "retryBoot"],
      ["Check again", "", "checkForUpdates"],
    ],
  },
  {
    name: "connection-lost",
    view: { page: "connection-lost", label: "Build server", working: false },
    title: "Can’t reach Build server",
    buttons: [
      ["Try again", "PA", "retryConnection"],
      ["Use This machine", "", "connect", ["local"]],
    ],
  },
  {
    name: "connection-lost while connecting",
    view: { page: "connection-lost", label: "Build server", working: true },
    title: "Connecting to Build server…",
    buttons: [["Use This machine", "PA", "connect", ["local"]]],
  },
];

describe("main-window views", () => {
  test.each(cases)("$name: title and buttons in order", ({ view, title, buttons }) => {
    const root = render(view);
    expect(root.querySelector("#page-title")?.textContent).toBe(title);
    expect(actionButtons(root)).toEqual(
      buttons.map(([text, flags]) => ({
        text,
        primary: flags.includes("P"),
        autofocus: flags.includes("A"),
        disabled: flags.includes("D"),
      })),
    );
    // Exactly one primary button wherever there is a way forward.
    const primaries = buttons.filter(([, flags]) => flags.includes("P"));
    expect(primaries.length).toBeLessThanOrEqual(1);
  });

  test.each(cases.flatMap(({ name, view, buttons }) =>
    buttons.filter(([, , command]) => command !== null).map((row) => ({ name: `${name}: ${row[0]}`, view, row })),
  ))("$name calls its command", async ({ view, row }) => {
    const [text, , command, args] = row;
    const fake = fakeApi();
    const root = render(view, fake.api);
    buttonByText(root, text).click();
    await settle();
    expect(fake.calls).toEqual([{ command, args: args ?? [] }]);
  });
});

describe("view details", () => {
  test("welcome sends the check box as it is at the click", async () => {
    const fake = fakeApi();
    const root = render({ page: "welcome" }, fake.api);
    const box = root.querySelector<HTMLInputElement>("#add-to-path");
    expect(box?.checked).toBe(true);
    box!.click();
    buttonByText(root, "Get started").click();
    await settle();
    expect(fake.calls).toEqual([{ command: "welcomeContinue", args: [false] }]);
  });

  test("welcome shows the found tool and ends the usage note with its Learn more link", async () => {
    const fake = fakeApi();
    const root = render({ page: "welcome", existingCli: { version: "0.8.1", method: "npm" } }, fake.api);
    const notes = Array.from(root.querySelectorAll(".shell__note"));
    expect(notes.map((note) => note.textContent)).toEqual([
      "Found tessellon 0.8.1 (npm). The app will keep its own up-to-date copy.",
      "Tessellon shares anonymous usage data. Never names, paths or content. You can turn it off in Settings. Learn more",
    ]);
    buttonByText(root, "Learn more").click();
    await settle();
    expect(fake.calls).toEqual([{ command: "openLink", args: ["telemetry"] }]);
    expect(root.querySelector("label[for=add-to-path] code")?.textContent).toBe("tessellon");
  });

  test("starting lists its steps with marks and words for assistive technology", () => {
    const root = render({
      page: "starting",
      steps: [
        { label: "A", state: "pending" },
        { label: "B", state: "active" },
        { label: "C", state: "done" },
        { label: "D", state: "failed" },
      ],
    });
    const items = Array.from(root.querySelectorAll("ol.shell__steps > li"));
    expect(items.map((item) => item.className)).toEqual([
      "shell__step shell__step--pending",
      "shell__step shell__step--active",
      "shell__step shell__step--done",
      "shell__step shell__step--failed",
    ]);
    expect(items.map((item) => item.textContent)).toEqual([
      "○A (to do)",
      "…B (in progress)",
      "✓C (done)",
      "✕D (failed)",
    ]);
    expect(root.querySelector("ol")?.parentElement?.getAttribute("role")).toBe("status");
    expect(root.querySelector("main")?.getAttribute("aria-busy")).toBe("true");
  });

  test("open-folder consent shows its file names as code", () => {
    const root = render({ page: "open-folder", state: "consent" });
    expect(root.querySelector("#page-title")?.textContent).toBe("Set up Tessellon in this folder?");
    expect(Array.from(root.querySelectorAll(".shell__lede code")).map((code) => code.textContent)).toEqual([
      "tessellon.json",
      ".tessellon/",
      "AGENTS.md",
      "CLAUDE.md",
    ]);
  });

  test.each([
    [{ page: "open-folder", state: "working" } as View, ".shell__status", "One moment…"],
    [{ page: "open-folder", state: "working", message: "Adding…" } as View, ".shell__status", "Adding…"],
    [{ page: "open-folder", state: "error" } as View, ".shell__error", "Tessellon could not add this folder."],
    [{ page: "open-folder", state: "error", message: "Not writable" } as View, ".shell__error", "Not writable"],
  ])("open-folder falls back to the catalog's texts (%#)", (view, selector, text) => {
    expect(render(view).querySelector(selector)?.textContent).toBe(text);
  });

  test("a refused copy of the sign-in link reveals the link", async () => {
    const fake = fakeApi({ copyResult: false });
    const root = render({ page: "signing-in", authorizeUrl: "https://example.test/a" }, fake.api);
    const field = root.querySelector<HTMLInputElement>(".shell__link-field")!;
    expect(field.hidden).toBe(true);
    expect(root.querySelector(".shell__status")?.textContent).toBe("Waiting for your browser…");
    buttonByText(root, "Copy link").click();
    await settle();
    expect(field.hidden).toBe(false);
    expect(field.value).toBe("https://example.test/a");
    expect(root.querySelector(".shell__card > p.shell__note")?.textContent).toBe("Copy the link below.");
  });

  test("a copied sign-in link says so and keeps the field hidden", async () => {
    const root = render({ page: "signing-in", authorizeUrl: "https://example.test/a" }, fakeApi({ copyResult: true }).api);
    buttonByText(root, "Copy link").click();
    await settle();
    expect(root.querySelector<HTMLInputElement>(".shell__link-field")!.hidden).toBe(true);
    expect(root.querySelector(".shell__card > p.shell__note")?.textContent).toBe("Link copied. Paste it into your browser.");
  });

  test("the error detail toggles and reports a failed copy by showing itself", async () => {
    const root = render({ page: "service-stopped", working: false, errorDetail: "line 1\nline 2" }, fakeApi({ copyResult: false }).api);
    const pre = root.querySelector<HTMLPreElement>("#error-detail")!;
    const toggle = buttonByText(root, "See error");
    expect(pre.hidden).toBe(true);
    expect(pre.textContent).toBe("line 1\nline 2");
    toggle.click();
    expect(pre.hidden).toBe(false);
    expect(toggle.textContent).toBe("Hide error");
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    toggle.click();
    expect(pre.hidden).toBe(true);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    buttonByText(root, "Copy error").click();
    await settle();
    expect(root.querySelector(".shell__error-details .shell__note")?.textContent).toBe(
      "Couldn’t copy. Select the text above and copy it.",
    );
    expect(pre.hidden).toBe(false);
  });

  test("service-stopped while restarting shows the status and hides the detail", () => {
    const root = render({ page: "service-stopped", working: true, error: "gone", errorDetail: "trace" });
    expect(root.querySelector(".shell__status")?.textContent).toBe("Restarting…");
    expect(root.querySelector(".shell__error")?.textContent).toBe("gone");
    expect(root.querySelector("#error-detail")).toBeNull();
  });

  test("repair words its lede by reason and shows the development variable as code", () => {
    const missing = render({ page: "repair", reason: "missing", canReinstall: false, working: false });
    expect(missing.querySelector(".shell__lede")?.textContent).toBe(
      "The tessellon command-line tool is missing from this computer.",
    );
    expect(missing.querySelector(".shell__note code")?.textContent).toBe("TESSELLON_DESKTOP_CLI");
    const damaged = render({ page: "repair", reason: "damaged", canReinstall: true, working: true });
    expect(damaged.querySelector(".shell__lede")?.textContent).toBe(
      "The tessellon command-line tool on this computer isn’t responding.",
    );
    expect(damaged.querySelector(".shell__status")?.textContent).toBe("Reinstalling…");
  });

  test("an unknown page shows the failure card", () => {
    const root = render({ page: "mystery" } as unknown as View);
    expect(root.querySelector("#page-title")?.textContent).toBe("Tessellon couldn’t start");
  });
});

describe("update block", () => {
  const block = (update: ReturnType<typeof updates>) =>
    render({ page: "starting", steps: [], error: "boom", update });

  test.each([
    ["downloading", updates({ state: "downloading", version: "1.3.0", percent: 40 }, { working: true }), ".shell__status", "Downloading Tessellon 1.3.0 · 40%"],
    ["ready", updates({ state: "ready", version: "1.3.0" }, { working: true }), ".shell__status", "Tessellon 1.3.0 is ready and may fix this."],
    ["checking", updates({ state: "available", version: "1.3.0" }, { working: true }), ".shell__status", "Checking for a newer version…"],
    ["available", updates({ state: "available", version: "1.3.0" }), ".shell__status", "Tessellon 1.3.0 is available and may fix this."],
    ["up to date", updates({ state: "up-to-date" }, { appVersion: "1.2.4" }), ".shell__note", "You have the latest version (1.2.4)."],
    ["not configured", updates({ state: "not-configured" }), ".shell__note", "This copy can’t update itself."],
    ["failed", updates({ state: "failed", message: "offline" }), ".shell__note", "Couldn’t check for updates: offline"],
  ])("%s", (_name, update, selector, text) => {
    const root = block(update);
    const lines = Array.from(root.querySelectorAll(`.shell__card > ${selector}`)).map((line) => line.textContent);
    expect(lines).toContain(text);
  });

  test.each([
    ["downloading offers nothing", updates({ state: "downloading", version: "1.3.0", percent: 5 }), ["Try again"]],
    ["not configured goes last", updates({ state: "not-configured" }), ["Try again", "Download from tessellon.dev"]],
    ["ready goes first", updates({ state: "ready", version: "1.3.0" }), ["Restart to update", "Try again"]],
  ])("merge: %s", (_name, update, order) => {
    expect(actionButtons(block(update)).map((button) => button.text)).toEqual(order);
  });
});
