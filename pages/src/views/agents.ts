import { commandButton, errorLine } from "../blocks";
import { t } from "../catalog";
import { el } from "../dom";
import type { AgentRow, AgentsView, PageState } from "../page_state";
import type { RenderContext } from "./context";
import { runningFor } from "./running_for";

export function agentName(agent: Pick<AgentRow, "label" | "about">): string {
  return agent.about !== undefined ? `${agent.label}, ${agent.about}` : agent.label;
}

function listedAgents(view: AgentsView): AgentRow[] {
  return (view.spaces ?? []).flatMap((space) => space.agents ?? []);
}

/** Names of the agents the previous agents view listed and this one does not. */
export function goneAgents(previous: PageState | null, view: AgentsView): string[] {
  if (previous === null || previous.view.page !== "agents") return [];
  const still = new Set(listedAgents(view).map((agent) => agent.id));
  return listedAgents(previous.view)
    .filter((agent) => !still.has(agent.id))
    .map(agentName);
}

function agentRow(agent: AgentRow, view: AgentsView, context: RenderContext): HTMLLIElement {
  const name = agentName(agent);
  const about = [agent.about, runningFor(agent.startedAt, context.now)].filter(
    (part): part is string => part !== undefined && part !== "",
  );
  return el(
    "li",
    { class: "agents__row" },
    el(
      "div",
      { class: "agents__who" },
      el("span", { class: "agents__name" }, agent.label),
      el("span", { class: "agents__about" }, about.join(" · ")),
    ),
    agent.state !== "running"
      ? el(
          "span",
          { class: `agents__state agents__state--${agent.state}` },
          agent.state === "stopping" ? t("agents.stopping") : t("agents.failed"),
        )
      : null,
    el(
      "div",
      { class: "agents__row-actions" },
      commandButton(t("agents.show"), () => context.api.showAgent(agent.id), {
        className: "agents__show",
        disabled: view.working,
        attributes: { id: `show-${agent.id}`, "aria-label": t("agents.showNamed", { agent: name }) },
      }),
      agent.state !== "stopping"
        ? commandButton(t("agents.stop"), () => context.api.stopAgent(agent.id), {
            className: "agents__stop",
            disabled: view.working,
            attributes: { id: `stop-${agent.id}`, "aria-label": t("agents.stopNamed", { agent: name }) },
          })
        : null,
    ),
  );
}

function stopAllButton(view: AgentsView, count: number, context: RenderContext): HTMLButtonElement | null {
  const restart = view.hold === "restart";
  if (count === 0) {
    return restart
      ? commandButton(t("agents.restart.go"), () => context.api.restartToUpdate(), { primary: true })
      : null;
  }
  const label = view.working
    ? t("agents.stopping")
    : view.confirmingAll
      ? t(restart ? "agents.restart.confirmAll" : "agents.finish.confirmAll", { count })
      : t(restart ? "agents.restart.stopAll" : "agents.finish.stopAll");
  // Not a command button: the first click only asks to confirm, and the
  // native side tells the outcome through the next page state.
  const button = el(
    "button",
    { type: "button", id: "agents-stop-all", class: "shell__button shell__button--primary", disabled: view.working },
    label,
  );
  button.addEventListener("click", () => {
    void context.api.stopAllAgents().catch(() => undefined);
  });
  return button;
}

function lead(view: AgentsView): string {
  if (view.hold === "restart") return t("agents.restart.lead", { version: view.version });
  return view.runningVersion !== undefined
    ? t("agents.finish.lead", { version: view.version, running: view.runningVersion })
    : t("agents.finish.leadUnknown", { version: view.version });
}

export function agentsView(view: AgentsView, context: RenderContext): HTMLElement {
  const restart = view.hold === "restart";
  const count = listedAgents(view).length;
  const listed = count > 0;
  const spaces = (view.spaces ?? []).filter((space) => (space.agents ?? []).length > 0);
  return el(
    "div",
    { class: "shell shell--window" },
    el(
      "main",
      { class: "agents", "aria-busy": view.working ? "true" : "false" },
      el("h1", { class: "shell__title" }, restart ? t("agents.restart.title") : t("agents.finish.title")),
      el("p", { class: "agents__lead" }, lead(view)),
      listed ? el("p", { class: "agents__warning agents__warning--danger" }, t("agents.warning")) : null,
      listed
        ? el(
            "div",
            { class: "agents__list", role: "group", "aria-label": t("agents.list"), tabindex: 0 },
            spaces.map((space) =>
              el(
                "section",
                { class: "agents__space" },
                el("h2", { class: "agents__space-name" }, space.name),
                el(
                  "ul",
                  { class: "agents__rows" },
                  space.agents.map((agent) => agentRow(agent, view, context)),
                ),
              ),
            ),
          )
        : el("p", { class: "agents__empty" }, restart ? t("agents.restart.none") : t("agents.finish.none")),
      view.terminals > 0 ? el("p", { class: "agents__terminals" }, t("agents.terminals", { count: view.terminals })) : null,
      view.error !== undefined ? errorLine(view.error) : null,
      el(
        "p",
        { class: "agents__announce shell__visually-hidden", role: "status" },
        goneAgents(context.previous, view)
          .map((agent) => t("agents.stopped", { agent }))
          .join(" "),
      ),
      el(
        "div",
        { class: "shell__actions" },
        commandButton(t("agents.close"), () => context.api.closeAgents(), { autofocus: true }),
        stopAllButton(view, count, context),
      ),
    ),
  );
}

/**
 * Where the focus goes when the element that had it is gone after a
 * re-render: from a stop button to the same agent's show button, else to
 * "Close".
 */
export function agentsFocusFallback(root: ParentNode, lostId: string | null): void {
  if (lostId !== null && lostId.startsWith("stop-")) {
    const showId = `show-${lostId.slice("stop-".length)}`;
    const show = Array.from(root.querySelectorAll("button")).find((button) => button.id === showId);
    if (show !== undefined && !show.disabled) {
      show.focus();
      if (document.activeElement === show) return;
    }
  }
  const primary = Array.from(root.querySelectorAll<HTMLElement>("[data-primary]")).find(
    (element) => !(element as HTMLButtonElement).disabled,
  );
  primary?.focus();
}
