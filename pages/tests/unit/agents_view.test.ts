import { describe, expect, test } from "vitest";
import type { AgentRow, AgentsView } from "../../src/page_state";
import { agentsFocusFallback } from "../../src/views/agents";
import { runningFor } from "../../src/views/running_for";
import { buttonByText, describeButton, fakeApi, pageState, render, settle } from "./helpers";

const NOW = Date.parse("2026-01-10T12:00:00Z");
const minutesAgo = (minutes: number) => new Date(NOW - minutes * 60000).toISOString();

function agent(id: string, extra: Partial<AgentRow> = {}): AgentRow {
  return { id, label: `Agent ${id}`, startedAt: minutesAgo(5), state: "running", ...extra };
}

function agentsView(extra: Partial<AgentsView> = {}): AgentsView {
  return {
    page: "agents",
    hold: "restart",
    version: "1.3.0",
    spaces: [],
    terminals: 0,
    working: false,
    confirmingAll: false,
    ...extra,
  };
}

const stopAll = (root: HTMLElement) => root.querySelector<HTMLButtonElement>("#agents-stop-all");

describe("running time", () => {
  test.each([
    [0, "running for less than a minute"],
    [0.99, "running for less than a minute"],
    [-30, "running for less than a minute"],
    [1, "running for 1 min"],
    [59, "running for 59 min"],
    [60, "running for 1 h"],
    [90, "running for 1 h 30 min"],
    [120, "running for 2 h"],
    [23 * 60 + 59, "running for 23 h 59 min"],
    [24 * 60, "running for 1 d"],
    [50 * 60, "running for 2 d"],
  ])("%s minutes: %s", (minutes, text) => {
    expect(runningFor(minutesAgo(minutes), NOW)).toBe(text);
  });

  test("an unparsable start says only running", () => {
    expect(runningFor("yesterday-ish", NOW)).toBe("running");
  });
});

describe("agents view", () => {
  test("a restart hold with one agent in each of two spaces", async () => {
    const fake = fakeApi();
    const view = agentsView({
      spaces: [
        { name: "This machine", agents: [agent("a", { about: "acme", startedAt: minutesAgo(90) })] },
        { name: "Design", agents: [agent("b")] },
      ],
    });
    const root = render(view, fake.api);
    expect(root.querySelector("h1")?.textContent).toBe("Stop your agents to update");
    expect(root.querySelector(".agents__lead")?.textContent).toBe(
      "Tessellon 1.3.0 is ready. It cannot be installed while agents run on this machine.",
    );
    expect(root.querySelector(".agents__warning")?.textContent).toBe(
      "Stopping an agent ends its work at once. Anything it has not saved is lost.",
    );
    const list = root.querySelector(".agents__list")!;
    expect([list.getAttribute("role"), list.getAttribute("aria-label"), list.getAttribute("tabindex")]).toEqual([
      "group",
      "Running agents",
      "0",
    ]);
    expect(Array.from(root.querySelectorAll(".agents__space-name")).map((name) => name.textContent)).toEqual([
      "This machine",
      "Design",
    ]);
    expect(root.querySelector(".agents__about")?.textContent).toBe("acme · running for 1 h 30 min");
    expect(root.querySelector("#show-a")?.getAttribute("aria-label")).toBe("Show Agent a, acme");
    expect(root.querySelector("#stop-b")?.getAttribute("aria-label")).toBe("Stop Agent b");
    expect(stopAll(root)?.textContent).toBe("Stop all and update");
    expect(Array.from(root.querySelectorAll(".shell__actions > button")).map((b) => describeButton(b as HTMLButtonElement))).toEqual([
      { text: "Close", primary: false, autofocus: true, disabled: false },
      { text: "Stop all and update", primary: true, autofocus: false, disabled: false },
    ]);

    for (const button of [root.querySelector("#show-a"), root.querySelector("#stop-b"), stopAll(root), buttonByText(root, "Close")]) {
      (button as HTMLButtonElement).click();
      await settle();
    }
    expect(fake.calls.map((call) => [call.command, ...call.args])).toEqual([
      ["showAgent", "a"],
      ["stopAgent", "b"],
      ["stopAllAgents"],
      ["closeAgents"],
    ]);
    // The stop-all button leaves its state to the next page state.
    expect(stopAll(root)!.disabled).toBe(false);
  });

  test.each([
    ["restart", 2, "Stop 2 agents and update?"],
    ["restart", 1, "Stop 1 agent and update?"],
    ["finish", 1, "Stop 1 agent and finish?"],
    ["finish", 3, "Stop 3 agents and finish?"],
  ] as const)("confirming a %s hold with %s agents asks", (hold, count, question) => {
    const agents = Array.from({ length: count }, (_, i) => agent(`x${i}`));
    const root = render(agentsView({ hold, confirmingAll: true, spaces: [{ name: "Other", agents }] }));
    expect(stopAll(root)?.textContent).toBe(question);
  });

  test("while stopping all, every row button and the stop-all button are disabled", () => {
    const root = render(
      agentsView({ hold: "finish", working: true, confirmingAll: true, spaces: [{ name: "S", agents: [agent("a"), agent("b")] }] }),
    );
    expect(stopAll(root)?.textContent).toBe("Stopping…");
    expect(stopAll(root)?.disabled).toBe(true);
    const rowButtons = Array.from(root.querySelectorAll<HTMLButtonElement>(".agents__row-actions button"));
    expect(rowButtons).toHaveLength(4);
    expect(rowButtons.every((button) => button.disabled)).toBe(true);
    expect(root.querySelector("main")?.getAttribute("aria-busy")).toBe("true");
  });

  test("states: a stopping agent has a chip and no Stop; a failed one says so", () => {
    const root = render(
      agentsView({ spaces: [{ name: "S", agents: [agent("a", { state: "stopping" }), agent("b", { state: "failed" })] }] }),
    );
    const rows = Array.from(root.querySelectorAll(".agents__row"));
    expect(rows.map((row) => row.querySelector(".agents__state")?.className)).toEqual([
      "agents__state agents__state--stopping",
      "agents__state agents__state--failed",
    ]);
    expect(rows.map((row) => row.querySelector(".agents__state")?.textContent)).toEqual([
      "Stopping…",
      "Could not stop. Try again.",
    ]);
    expect(rows.map((row) => Array.from(row.querySelectorAll("button")).map((b) => b.textContent))).toEqual([
      ["Show"],
      ["Show", "Stop"],
    ]);
  });

  test.each([
    ["restart", "No agent is running any more.", ["Close", "Restart now"]],
    ["finish", "Finishing the update…", ["Close"]],
  ] as const)("no agent left in a %s hold", async (hold, note, buttons) => {
    const fake = fakeApi();
    const root = render(agentsView({ hold }), fake.api);
    expect(root.querySelector(".agents__empty")?.textContent).toBe(note);
    expect(root.querySelector(".agents__warning")).toBeNull();
    expect(root.querySelector(".agents__list")).toBeNull();
    expect(Array.from(root.querySelectorAll(".shell__actions > button")).map((b) => b.textContent)).toEqual(buttons);
    if (hold === "restart") {
      const restart = buttonByText(root, "Restart now");
      expect(restart.classList.contains("shell__button--primary")).toBe(true);
      restart.click();
      await settle();
      expect(fake.calls).toEqual([{ command: "restartToUpdate", args: [] }]);
    }
  });

  test.each([
    [{ hold: "finish", runningVersion: "1.2.4" }, "Finish updating", "Tessellon 1.3.0 is installed. The local service still runs 1.2.4 for your agents."],
    [{ hold: "finish" }, "Finish updating", "Tessellon 1.3.0 is installed. The local service still runs an older version for your agents."],
  ] as const)("finish lead %#", (extra, title, lead) => {
    const root = render(agentsView(extra));
    expect(root.querySelector("h1")?.textContent).toBe(title);
    expect(root.querySelector(".agents__lead")?.textContent).toBe(lead);
  });

  test.each([
    [0, null],
    [1, "1 open terminal will be closed by the update."],
    [3, "3 open terminals will be closed by the update."],
  ])("%s terminals", (terminals, text) => {
    expect(render(agentsView({ terminals })).querySelector(".agents__terminals")?.textContent ?? null).toBe(text);
  });

  test("the error shows as an alert line", () => {
    expect(render(agentsView({ error: "no service" })).querySelector(".shell__error[role=alert]")?.textContent).toBe(
      "no service",
    );
  });

  test("agents that disappeared are announced with their names", () => {
    const before = agentsView({
      spaces: [
        { name: "A", agents: [agent("a", { label: "Refactor", about: "acme" }), agent("b", { label: "Docs" })] },
        { name: "B", agents: [agent("c", { label: "Icons" })] },
      ],
    });
    const after = agentsView({ spaces: [{ name: "B", agents: [agent("c", { label: "Icons" })] }] });
    const root = render(after, fakeApi().api, { previous: pageState(before) });
    expect(root.querySelector(".agents__announce")?.textContent).toBe("Refactor, acme stopped. Docs stopped.");
    expect(root.querySelector(".agents__announce")?.getAttribute("role")).toBe("status");
    const fromOtherPage = render(after, fakeApi().api, { previous: pageState({ page: "blank" }) });
    expect(fromOtherPage.querySelector(".agents__announce")?.textContent).toBe("");
  });
});

describe("agents focus fallback", () => {
  test.each([
    ["stop-a", "a stopping agent's show button", "show-a"],
    ["stop-gone", "Close when the agent is gone", null],
    ["elsewhere", "Close when the focus was elsewhere", null],
  ])("%s: %s", (lostId, _what, expectedId) => {
    const root = render(
      agentsView({ spaces: [{ name: "S", agents: [agent("a", { state: "stopping" }), agent("b")] }] }),
    );
    agentsFocusFallback(root, lostId);
    if (expectedId) expect(document.activeElement?.id).toBe(expectedId);
    else expect(document.activeElement?.textContent).toBe("Close");
  });

  test("a disabled show button falls back to Close", () => {
    const root = render(
      agentsView({ working: true, spaces: [{ name: "S", agents: [agent("a", { state: "stopping" })] }] }),
    );
    agentsFocusFallback(root, "stop-a");
    expect(document.activeElement?.textContent).toBe("Close");
  });
});
