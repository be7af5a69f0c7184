import { describe, expect, test } from "vitest";
import { pageController } from "../../src/page_controller";
import { settle } from "./helpers";

interface Deferred {
  resolve: (value: string) => void;
  reject: (error: unknown) => void;
}

/** A controller whose pulls wait for the test, with a log of what it showed. */
function harness() {
  const pulls: Deferred[] = [];
  const shown: string[] = [];
  let retries: Array<() => void> = [];
  const controller = pageController<string>({
    load: () => new Promise<string>((resolve, reject) => pulls.push({ resolve, reject })),
    show: (state) => shown.push(`show ${state}`),
    waiting: () => shown.push("waiting"),
    failed: (retry) => {
      retries.push(retry);
      shown.push("failed");
    },
  });
  return { controller, pulls, shown, retries: () => retries };
}

type Step =
  | ["refresh"]
  | ["push", string]
  | ["answer", number, string]
  | ["fail", number];

const cases: Array<{ name: string; steps: Step[]; shown: string[] }> = [
  {
    name: "a pull's answer is shown",
    steps: [["refresh"], ["answer", 0, "A"]],
    shown: ["waiting", "show A"],
  },
  {
    name: "a push during the first pull wins; the pull's later answer is dropped",
    steps: [["refresh"], ["push", "P"], ["answer", 0, "A"]],
    shown: ["waiting", "show P"],
  },
  {
    name: "a push during a pull also drops the pull's failure",
    steps: [["refresh"], ["push", "P"], ["fail", 0]],
    shown: ["waiting", "show P"],
  },
  {
    name: "two quick fragment changes: only the second answer shows",
    steps: [["refresh"], ["refresh"], ["answer", 1, "B"], ["answer", 0, "A"]],
    shown: ["waiting", "waiting", "show B"],
  },
  {
    name: "two quick fragment changes: the first one's failure is not shown",
    steps: [["refresh"], ["refresh"], ["fail", 0], ["answer", 1, "B"]],
    shown: ["waiting", "waiting", "show B"],
  },
  {
    name: "a failed current pull shows the failure card",
    steps: [["refresh"], ["fail", 0]],
    shown: ["waiting", "failed"],
  },
  {
    name: "a push after a failure replaces the failure card",
    steps: [["refresh"], ["fail", 0], ["push", "P"]],
    shown: ["waiting", "failed", "show P"],
  },
  {
    name: "pushes are shown in the order they come",
    steps: [["push", "P1"], ["push", "P2"]],
    shown: ["show P1", "show P2"],
  },
  {
    name: "a pull sent after a push shows its answer",
    steps: [["push", "P"], ["refresh"], ["answer", 0, "A"]],
    shown: ["show P", "waiting", "show A"],
  },
];

describe("page controller ordering", () => {
  test.each(cases)("$name", async ({ steps, shown }) => {
    const h = harness();
    for (const step of steps) {
      if (step[0] === "refresh") void h.controller.refresh();
      else if (step[0] === "push") h.controller.receive(step[1]);
      else if (step[0] === "answer") h.pulls[step[1]]!.resolve(step[2]);
      else h.pulls[step[1]]!.reject(new Error("no state"));
      await settle();
    }
    expect(h.shown).toEqual(shown);
  });

  test("the failure card's retry pulls again", async () => {
    const h = harness();
    void h.controller.refresh();
    h.pulls[0]!.reject(new Error("no"));
    await settle();
    h.retries()[0]!();
    h.pulls[1]!.resolve("A");
    await settle();
    expect(h.shown).toEqual(["waiting", "failed", "waiting", "show A"]);
  });
});
