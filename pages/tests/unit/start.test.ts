import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { startPage } from "../../src/start";
import { settle } from "./helpers";

// The document's start-up, with a stand-in for the native bridge.

interface StandIn {
  calls: Array<[string, Record<string, unknown>]>;
  handlers: Map<string, (payload: unknown) => void>;
  pulls: Array<{ resolve: (value: unknown) => void; reject: (error: unknown) => void }>;
}

function installStandIn(): StandIn {
  const standIn: StandIn = { calls: [], handlers: new Map(), pulls: [] };
  window.__TESSELLON_IPC__ = {
    invoke(command, args) {
      standIn.calls.push([command, args]);
      if (command === "page_state") {
        return new Promise((resolve, reject) => standIn.pulls.push({ resolve, reject }));
      }
      return Promise.resolve(null);
    },
    listen(event, handler) {
      standIn.handlers.set(event, handler);
      return () => standIn.handlers.delete(event);
    },
  };
  return standIn;
}

const state = (view: object) => ({ theme: null, platform: "linux", appVersion: "1.2.4", view });

let stop: () => void = () => undefined;

beforeEach(() => {
  document.body.replaceChildren();
  const root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
});

afterEach(() => {
  stop();
  delete window.__TESSELLON_IPC__;
});

describe("start-up", () => {
  test("subscribes, shows the waiting card and pulls; a pushed JSON text wins over the pull", async () => {
    const standIn = installStandIn();
    stop = startPage();
    expect([...standIn.handlers.keys()]).toEqual(["shell://page-state"]);
    expect(standIn.calls.map(([command]) => command)).toEqual(["page_state"]);
    expect(standIn.calls[0]![1]).toEqual({});
    expect(document.querySelector(".tessellon-mark--entering")).not.toBeNull();
    expect(document.querySelector(".shell__status")?.textContent).toBe("Starting…");

    standIn.handlers.get("shell://page-state")!(JSON.stringify(state({ page: "service-stopped", working: false })));
    expect(document.querySelector("#page-title")?.textContent).toBe("The local service stopped");
    standIn.pulls[0]!.resolve(state({ page: "blank" }));
    await settle();
    expect(document.querySelector("#page-title")?.textContent).toBe("The local service stopped");
  });

  test("a failed pull shows the failure card, and Try again pulls again", async () => {
    const standIn = installStandIn();
    stop = startPage();
    standIn.pulls[0]!.reject(new Error("Command page_state not allowed by ACL"));
    await settle();
    expect(document.querySelector("#page-title")?.textContent).toBe("Tessellon couldn’t start");
    expect(document.querySelector(".shell__error")?.textContent).toBe(
      "The desktop page could not be loaded. Try again to reconnect.",
    );
    expect(document.activeElement?.textContent).toBe("Try again");
    (document.activeElement as HTMLButtonElement).click();
    await settle();
    expect(document.querySelector(".tessellon-mark--entering")).toBeNull();
    standIn.pulls[1]!.resolve(state({ page: "welcome" }));
    await settle();
    expect(document.querySelector("#page-title")?.textContent).toBe("Welcome to Tessellon");
  });

  test("an answer that is no page state counts as a failed pull", async () => {
    const standIn = installStandIn();
    stop = startPage();
    standIn.pulls[0]!.resolve({ nothing: true });
    await settle();
    expect(document.querySelector("#page-title")?.textContent).toBe("Tessellon couldn’t start");
  });

  test("a fragment change pulls again", async () => {
    const standIn = installStandIn();
    stop = startPage();
    standIn.pulls[0]!.resolve(state({ page: "blank" }));
    await settle();
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    expect(standIn.calls.filter(([command]) => command === "page_state")).toHaveLength(2);
    expect(document.querySelector(".shell__status")?.textContent).toBe("Starting…");
  });

  test("the title-bar strip: a press drags, a double press maximises, other buttons do nothing", async () => {
    const standIn = installStandIn();
    stop = startPage();
    const strip = document.querySelector(".shell__titlebar")!;
    strip.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    strip.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    strip.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, detail: 1 }));
    document.querySelector("main")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    expect(standIn.calls.map(([command]) => command).filter((command) => command.startsWith("plugin:"))).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|internal_toggle_maximize",
    ]);
  });
});
