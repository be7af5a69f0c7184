import { commandButton, errorDetailBlock, errorLine, shellCard } from "../blocks";
import { t } from "../catalog";
import { el } from "../dom";
import type { BootStep, StartingView, StepState } from "../page_state";
import type { RenderContext } from "./context";
import { launchUpdateBlock, mergeActions } from "./launch_update_block";

const MARKS: Record<StepState, string> = { pending: "○", active: "…", done: "✓", failed: "✕" };

function stepItem(step: BootStep): HTMLLIElement {
  const state: StepState = step.state in MARKS ? step.state : "pending";
  return el(
    "li",
    { class: `shell__step shell__step--${state}` },
    el("span", { class: "shell__step-mark", "aria-hidden": "true" }, MARKS[state]),
    step.label,
    el("span", { class: "shell__visually-hidden" }, ` (${t(`starting.state.${state}`)})`),
  );
}

export function stepList(steps: readonly BootStep[]): HTMLDivElement {
  return el(
    "div",
    { class: "shell__status", role: "status" },
    el("ol", { class: "shell__steps", "aria-label": t("starting.progress") }, steps.map(stepItem)),
  );
}

export function startingView(view: StartingView, { api }: RenderContext): HTMLElement {
  const steps = stepList(view.steps ?? []);
  if (view.error === undefined) {
    return shellCard({ title: t("starting.title"), busy: true, body: [steps] });
  }
  const detail = errorDetailBlock(view.errorDetail, api.copyText);
  const update = launchUpdateBlock(view.update, api);
  const tryAgain = commandButton(t("common.tryAgain"), () => api.retryBoot(), {
    primary: !update.offers,
    autofocus: !update.offers,
  });
  return shellCard({
    title: t("boot.couldNotStart"),
    busy: false,
    body: [steps, errorLine(view.error), detail.body, update.body],
    actions: mergeActions([tryAgain, ...detail.actions], update),
  });
}
