import { afterEach, describe, expect, test, vi } from "vitest";
import { BridgeMissingError, invoke, listen } from "../../src/bridge";
import { asPageState } from "../../src/page_state_input";
import { shellApi } from "../../src/shell_api";

afterEach(() => {
  delete window.__TESSELLON_IPC__;
});

function standIn() {
  const calls: Array<[string, unknown]> = [];
  window.__TESSELLON_IPC__ = {
    invoke: (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(null);
    },
    listen: () => () => undefined,
  };
  return calls;
}

describe("bridge", () => {
  test("without the native bridge a command rejects and listening does nothing", async () => {
    await expect(invoke("page_state")).rejects.toBeInstanceOf(BridgeMissingError);
    expect(() => listen("shell://page-state", () => undefined)).not.toThrow();
  });

  test("a bridge that throws at once still gives a rejected promise", async () => {
    window.__TESSELLON_IPC__ = {
      invoke: () => {
        throw new Error("refused");
      },
      listen: () => {
        throw new Error("refused");
      },
    };
    await expect(invoke("page_state")).rejects.toThrow("refused");
    expect(() => listen("shell://page-state", () => undefined)).not.toThrow();
  });

  test("a listen that answers with a rejected promise is tolerated", async () => {
    window.__TESSELLON_IPC__ = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.reject(new Error("no events")),
    };
    listen("shell://page-state", () => undefined);
    await Promise.resolve();
  });

  test.each([
    ["welcomeContinue", [false], "welcome_continue", { addToPath: false }],
    ["retryBoot", [], "retry_boot", {}],
    ["openFolder", [], "open_folder", {}],
    ["initFolder", [], "init_folder", {}],
    ["skipOpenFolder", [], "skip_open_folder", {}],
    ["signIn", [], "sign_in", {}],
    ["cancelSignIn", [], "cancel_sign_in", {}],
    ["restartService", [], "restart_service", {}],
    ["showLogs", [], "show_logs", {}],
    ["updateCli", [], "update_cli", {}],
    ["updateApp", [], "update_app", {}],
    ["repair", [], "repair", {}],
    ["updateSettings", [{ uiOpen: "browser" }], "update_settings", { patch: { uiOpen: "browser" } }],
    ["setTelemetry", [true], "set_telemetry", { enabled: true }],
    ["closeSettings", [], "close_settings", {}],
    ["noticeAction", [], "notice_action", {}],
    ["dismissNotice", [], "dismiss_notice", {}],
    ["fitNotice", [120], "fit_notice", { height: 120 }],
    ["checkForUpdates", [], "check_for_updates", {}],
    ["downloadUpdate", [], "download_update", {}],
    ["restartToUpdate", [], "restart_to_update", {}],
    ["openLink", ["telemetry"], "open_link", { link: "telemetry" }],
    ["connect", ["local"], "connect", { id: "local" }],
    ["retryConnection", [], "retry_connection", {}],
    ["stopAgent", ["a1"], "stop_agent", { id: "a1" }],
    ["stopAllAgents", [], "stop_all_agents", {}],
    ["showAgent", ["a1"], "show_agent", { id: "a1" }],
    ["closeAgents", [], "close_agents", {}],
  ] as const)("%s calls %s", async (property, args, command, sent) => {
    const calls = standIn();
    await (shellApi[property] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(calls).toEqual([[command, sent]]);
  });

  test("copyText answers true or false and never rejects", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await expect(shellApi.copyText("x")).resolves.toBe(true);
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    document.execCommand = () => {
      throw new Error("unsupported");
    };
    await expect(shellApi.copyText("x")).resolves.toBe(false);
  });
});

describe("page state input", () => {
  const state = { theme: null, platform: "linux", appVersion: "1.2.4", view: { page: "blank" } };

  test.each([
    ["an object", state, true],
    ["its JSON text", JSON.stringify(state), true],
    ["broken JSON", "{", false],
    ["null", null, false],
    ["no view", { theme: null }, false],
    ["a view without a page", { view: {} }, false],
  ])("%s", (_name, input, ok) => {
    expect(asPageState(input) !== null).toBe(ok);
  });
});
