import { describe, expect, test } from "vitest";
import type { SettingsRecord } from "../../src/page_state";
import { buttonByText, fakeApi, render, settingsPage, settle, updates } from "./helpers";

const renderSettings = (extra: Partial<SettingsRecord> = {}, api = fakeApi().api) => render(settingsPage(extra), api);

describe("settings view", () => {
  test("groups in order, Done last, focus mark on automatic downloads", () => {
    const root = renderSettings();
    expect(Array.from(root.querySelectorAll("legend")).map((legend) => legend.textContent)).toEqual([
      "Updates",
      "Notifications",
      "Local service",
      "Terminal",
      "Privacy",
    ]);
    expect(root.querySelector("main.settings > :last-child")?.textContent).toBe("Done");
    expect(Array.from(root.querySelectorAll("[data-primary]")).map((element) => element.id)).toEqual(["auto-download"]);
    expect(root.querySelector("#auto-download")?.getAttribute("aria-describedby")).toBe("auto-download-hint");
  });

  test("without telemetry there is no Privacy group and Done follows Terminal", () => {
    const root = renderSettings({ telemetry: undefined });
    const groups = Array.from(root.querySelectorAll("main.settings > *")).map(
      (element) => element.querySelector("legend")?.textContent ?? element.textContent,
    );
    expect(groups.slice(-2)).toEqual(["Terminal", "Done"]);
  });

  test("the versions line names the tool as code when its version is known", () => {
    expect(renderSettings().querySelector(".settings__versions")?.textContent).toBe("Tessellon 1.2.4 · tessellon 0.9.3");
    expect(renderSettings().querySelector(".settings__versions code")?.textContent).toBe("tessellon");
    const noCli = renderSettings({ updates: updates({ state: "up-to-date" }, { cliVersion: undefined }) });
    expect(noCli.querySelector(".settings__versions")?.textContent).toBe("Tessellon 1.2.4");
  });

  test.each([
    [{ state: "available", version: "1.3.0" }, false, "Tessellon 1.3.0 is available.", "Download", "downloadUpdate"],
    [{ state: "ready", version: "1.3.0" }, false, "Tessellon 1.3.0 is ready. It installs when you restart, or when you quit.", "Restart", "restartToUpdate"],
    [{ state: "failed", message: "offline" }, false, "Couldn’t check for updates: offline", "Try again", "checkForUpdates"],
    [{ state: "not-configured" }, false, "This build can’t update itself. New versions are at tessellon.dev/download.", null, null],
    [{ state: "up-to-date" }, false, "Tessellon is up to date.", null, null],
    [{ state: "up-to-date" }, true, "Checking for updates…", null, null],
  ] as const)("status %o (working %s)", async (status, working, text, button, command) => {
    const fake = fakeApi();
    const root = renderSettings({ updates: updates(status, { working }) }, fake.api);
    const block = root.querySelector(".settings__status")!;
    expect(block.querySelector("p[role=status]")?.textContent).toBe(text);
    const buttons = Array.from(block.querySelectorAll("button"));
    expect(buttons.map((element) => element.textContent)).toEqual(button ? [button] : []);
    if (button) {
      buttons[0]!.click();
      await settle();
      expect(fake.calls).toEqual([{ command, args: [] }]);
    }
    const restart = buttons.find((element) => element.textContent === "Restart");
    if (restart) expect(restart.classList.contains("shell__button--primary")).toBe(true);
  });

  test("downloading shows the percent and a progress bar, and holds the check button", () => {
    const root = renderSettings({ updates: updates({ state: "downloading", version: "1.3.0", percent: 42 }) });
    const block = root.querySelector(".settings__status")!;
    expect(block.querySelector("p")?.textContent).toBe("Downloading Tessellon 1.3.0…");
    expect(block.querySelector(".settings__percent")?.textContent).toBe("42%");
    const bar = block.querySelector<HTMLProgressElement>("progress.settings__progress")!;
    expect([bar.max, bar.value, bar.getAttribute("aria-label")]).toEqual([100, 42, "Downloading Tessellon 1.3.0"]);
    expect(block.querySelector("button")).toBeNull();
    expect(buttonByText(root, "Check for updates").disabled).toBe(true);
  });

  test("a running check relabels and disables the check button", () => {
    const root = renderSettings({ updates: updates({ state: "up-to-date" }, { working: true }) });
    expect(buttonByText(root, "Checking…").disabled).toBe(true);
  });

  test.each([
    ["auto-download", { autoDownloadUpdates: false }],
    ["os-notifications", { osNotifications: false }],
    ["stop-on-quit", { stopServiceOnQuit: true }],
  ])("changing %s sends a patch with one key", async (id, patch) => {
    const fake = fakeApi();
    const root = renderSettings({}, fake.api);
    root.querySelector<HTMLInputElement>(`#${id}`)!.click();
    await settle();
    expect(fake.calls).toEqual([{ command: "updateSettings", args: [patch] }]);
  });

  test("choosing Always the browser sends only uiOpen", async () => {
    const fake = fakeApi();
    const root = renderSettings({}, fake.api);
    const select = root.querySelector<HTMLSelectElement>("#ui-open")!;
    expect(Array.from(select.options).map((option) => [option.value, option.textContent, option.selected])).toEqual([
      ["auto", "The app, when it is installed", true],
      ["desktop", "Always the app", false],
      ["browser", "Always the browser", false],
    ]);
    select.value = "browser";
    select.dispatchEvent(new Event("change"));
    await settle();
    expect(fake.calls).toEqual([{ command: "updateSettings", args: [{ uiOpen: "browser" }] }]);
    expect(root.querySelector(".settings__label")?.textContent).toBe("tessellon ui opens");
    expect(root.querySelector(".settings__label code")?.textContent).toBe("tessellon ui");
  });

  test("a failed settings patch shows nothing", async () => {
    const fake = fakeApi({ reject: { updateSettings: new Error("disk full") } });
    const root = renderSettings({}, fake.api);
    root.querySelector<HTMLInputElement>("#stop-on-quit")!.click();
    await settle();
    expect(root.querySelector(".shell__error")).toBeNull();
  });

  test.each([
    ["env", true, "Turned off by DO_NOT_TRACK or TESSELLON_TELEMETRY on this computer."],
    ["ci", true, "Turned off on CI machines."],
    ["user", false, "Counts of launches, clicks and errors. Never names, paths or content."],
    ["default", false, "Counts of launches, clicks and errors. Never names, paths or content."],
    ["unknown", false, "Counts of launches, clicks and errors. Never names, paths or content."],
  ] as const)("usage data from source %s: locked %s", (source, locked, hint) => {
    const root = renderSettings({ telemetry: { enabled: false, source } });
    expect(root.querySelector<HTMLInputElement>("#share-usage")!.disabled).toBe(locked);
    expect(root.querySelector("#share-usage-hint")?.textContent).toBe(hint);
  });

  test("turning usage data off calls set_telemetry and holds the box meanwhile", async () => {
    const fake = fakeApi();
    fake.holdCommands();
    const root = renderSettings({}, fake.api);
    const box = root.querySelector<HTMLInputElement>("#share-usage")!;
    box.click();
    expect(box.disabled).toBe(true);
    expect(fake.calls).toEqual([{ command: "setTelemetry", args: [false] }]);
    fake.pending[0]!.resolve();
    await settle();
    expect(box.disabled).toBe(false);
    expect(box.checked).toBe(false);
  });

  test.each([
    [new Error("the tool refused"), "the tool refused"],
    [new Error(""), "The setting could not be changed."],
    ["", "The setting could not be changed."],
  ])("a failed set_telemetry restores the box and says why (%#)", async (error, line) => {
    const fake = fakeApi({ reject: { setTelemetry: error } });
    const root = renderSettings({}, fake.api);
    const box = root.querySelector<HTMLInputElement>("#share-usage")!;
    box.click();
    await settle();
    box.click();
    await settle();
    const privacy = box.closest("fieldset")!;
    expect(box.checked).toBe(true);
    expect(Array.from(privacy.querySelectorAll(".shell__error")).map((element) => element.textContent)).toEqual([line]);
  });

  test("What is collected and Done call their commands; a failure lands at the end of the view", async () => {
    const fake = fakeApi({ reject: { closeSettings: new Error("no window") } });
    const root = renderSettings({}, fake.api);
    buttonByText(root, "What is collected").click();
    buttonByText(root, "Done").click();
    await settle();
    expect(fake.calls.map((call) => [call.command, ...call.args])).toEqual([
      ["openLink", "telemetry"],
      ["closeSettings"],
    ]);
    expect(root.querySelector("main.settings > :last-child")?.textContent).toBe("no window");
  });
});
